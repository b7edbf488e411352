/*
 * Checks Transport::Pipe alone against a fake network pipe that records subscriptions and sent
 * bodies and can deliver bodies by hand. Outgoing tests compare what reaches the fake with the
 * cipher's own output, while incoming ones encrypt a text, deliver it and read what the handler
 * got. Both directions depend on the pass phrase that the fixture sets, and clearing it midway is
 * how cipher failures are provoked. The last tests cover lifetime: a network pipe freed after
 * Detach, and a pipe deleted from inside its own delivery.
 */
#include "transport/pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "transport/testing/fake_network.h"

namespace Transport {
namespace {

using test::FakeNetworkPipe;

// Copies each message into a string, because the data is lent only for the duration of the call.
class RecordingHandler : public IHandler {
 public:
  void OnMessage(const void* data, int length) override {
    messages.emplace_back(static_cast<const char*>(data), length);
  }
  std::vector<std::string> messages;
};

// Gives the body a peer would send for this text. It needs a pass phrase to be set, since
// encryption otherwise returns null, and it uses the text's size for the body because the cipher
// keeps the length.
std::vector<unsigned char> Encrypted(const std::string& text) {
  CipherBuffer body = EncryptBuffer(text.data(), static_cast<int>(text.size()));
  return std::vector<unsigned char>(body.get(), body.get() + text.size());
}

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPassPhrase("pipe test phrase 42"); }
  void TearDown() override { ClearPassPhrase(); }

  // Outlives the pipes that tests make as locals, whose destructors unsubscribe from it.
  FakeNetworkPipe network_;
  RecordingHandler handler_;
};

TEST_F(PipeTest, SubscribesAtConstructionAndUnsubscribesAtDestruction) {
  auto* pipe = new Pipe(&network_);
  // Converted while the pipe exists, since the subscriber part may have another address than the
  // pipe. After the delete only the address is compared.
  NET::IPipeSubscriber* as_subscriber = pipe;
  ASSERT_EQ(network_.subscribers.size(), 1u);
  EXPECT_EQ(network_.subscribers[0], as_subscriber);
  EXPECT_TRUE(network_.unsubscribed.empty());
  delete pipe;
  ASSERT_EQ(network_.unsubscribed.size(), 1u);
  EXPECT_EQ(network_.unsubscribed[0], as_subscriber);
}

TEST_F(PipeTest, SendHandsEncryptedBodyOfSameLengthToNetworkPipe) {
  Pipe pipe(&network_);
  const std::string message = "kind=2;zone=MAIN";
  EXPECT_EQ(pipe.Send(message.data(), static_cast<int>(message.size())),
            static_cast<int>(message.size()));
  ASSERT_EQ(network_.sent.size(), 1u);
  // Comparing with a second encryption works because equal text under one pass phrase gives equal
  // bytes.
  EXPECT_EQ(network_.sent[0], Encrypted(message));
  EXPECT_NE(std::string(network_.sent[0].begin(), network_.sent[0].end()), message);
}

TEST_F(PipeTest, SameMessageSentTwiceGivesIdenticalBodies) {
  Pipe pipe(&network_);
  const std::string message(300, 'x');
  pipe.Send(message.data(), 300);
  pipe.Send(message.data(), 300);
  ASSERT_EQ(network_.sent.size(), 2u);
  EXPECT_EQ(network_.sent[0], network_.sent[1]);
}

TEST_F(PipeTest, SendReturnsNetworkResultUnchanged) {
  Pipe pipe(&network_);
  // A failure, nothing taken, and 3 of 6 bytes taken: Send passes each on as it is and does not
  // retry a partial send.
  for (int result : {-1, 0, 3}) {
    network_.send_result = result;
    EXPECT_EQ(pipe.Send("abcdef", 6), result);
  }
}

TEST_F(PipeTest, EmptyMessageIsSentAsEmptyBody) {
  Pipe pipe(&network_);
  // Null data is refused only with a positive length. An empty message still goes out, as a frame
  // with an empty body.
  EXPECT_EQ(pipe.Send(nullptr, 0), 0);
  ASSERT_EQ(network_.sent.size(), 1u);
  EXPECT_TRUE(network_.sent[0].empty());
}

TEST_F(PipeTest, SendFailsWithoutTouchingNetworkWhenEncryptionFails) {
  Pipe pipe(&network_);
  // Encryption now returns null, so Send keeps its initial -1 and skips the network call.
  ClearPassPhrase();
  EXPECT_EQ(pipe.Send("abc", 3), -1);
  EXPECT_TRUE(network_.sent.empty());
}

TEST_F(PipeTest, SendRejectsNegativeLengthAndNullData) {
  Pipe pipe(&network_);
  EXPECT_EQ(pipe.Send("abc", -1), -1);
  EXPECT_EQ(pipe.Send(nullptr, 3), -1);
  EXPECT_TRUE(network_.sent.empty());
}

TEST_F(PipeTest, ReceivedBodyReachesHandlerDecrypted) {
  Pipe pipe(&network_);
  pipe.SetHandler(&handler_);
  EXPECT_TRUE(network_.Deliver(Encrypted("first reply")));
  EXPECT_TRUE(network_.Deliver(Encrypted("second")));
  EXPECT_EQ(handler_.messages, (std::vector<std::string>{"first reply", "second"}));
}

TEST_F(PipeTest, BodyBeforeSetHandlerIsDroppedWithoutError) {
  Pipe pipe(&network_);
  EXPECT_TRUE(network_.Deliver(Encrypted("early")));
  // The handler is read anew at each delivery, so setting it affects later bodies only. The early
  // one is not kept, yet it counts as received.
  pipe.SetHandler(&handler_);
  EXPECT_TRUE(network_.Deliver(Encrypted("late")));
  EXPECT_EQ(handler_.messages, std::vector<std::string>{"late"});
}

TEST_F(PipeTest, ClearedHandlerIsNotCalled) {
  Pipe pipe(&network_);
  pipe.SetHandler(&handler_);
  pipe.SetHandler(nullptr);
  EXPECT_TRUE(network_.Deliver(Encrypted("dropped")));
  EXPECT_TRUE(handler_.messages.empty());
}

TEST_F(PipeTest, UndecryptableBodyIsDroppedAndReportedFalse) {
  Pipe pipe(&network_);
  pipe.SetHandler(&handler_);
  // Encrypted before the phrase is cleared, so that decryption is the step that fails.
  const std::vector<unsigned char> body = Encrypted("secret");
  ClearPassPhrase();
  EXPECT_FALSE(network_.Deliver(body));
  EXPECT_TRUE(handler_.messages.empty());
}

TEST_F(PipeTest, MalformedReceiveArgumentsAreRejected) {
  Pipe pipe(&network_);
  pipe.SetHandler(&handler_);
  // Called directly, because a vector passed to Deliver cannot carry a negative length or a null
  // pointer with length 4.
  EXPECT_FALSE(pipe.OnReceive("abc", -1));
  EXPECT_FALSE(pipe.OnReceive(nullptr, 4));
  EXPECT_TRUE(handler_.messages.empty());
}

TEST_F(PipeTest, PeerAddressComesFromNetworkPipe) {
  network_.peer_address = 0x7F000001u;
  Pipe pipe(&network_);
  EXPECT_EQ(pipe.GetPeerAddress(), 0x7F000001u);
  Pipe unwrapped(nullptr);
  EXPECT_EQ(unwrapped.GetPeerAddress(), 0u);
  EXPECT_EQ(unwrapped.Send("abc", 3), -1);
}

TEST_F(PipeTest, DetachedPipeNeverTouchesItsNetworkPipeAgain) {
  auto network = std::make_unique<FakeNetworkPipe>();
  network->peer_address = 0x7F000001u;
  Pipe pipe(network.get());
  EXPECT_TRUE(pipe.Wraps(network.get()));
  pipe.Detach();
  // The network layer may now free the network pipe; the address sanitizer
  // catches any later use.
  network.reset();
  // The pipe's own pointer is null after Detach, so a plain comparison would match here. Wraps
  // rules out null first.
  EXPECT_FALSE(pipe.Wraps(nullptr));
  EXPECT_EQ(pipe.Send("abc", 3), -1);
  EXPECT_EQ(pipe.GetPeerAddress(), 0u);
}

// A handler that sends from inside OnMessage can have the connection found
// lost and the pipe deleted before OnMessage returns.
class DeletingHandler : public IHandler {
 public:
  void OnMessage(const void*, int) override {
    // Runs inside OnReceive. No Send is under way, so the destructor has no pin to wait for, and
    // OnReceive then returns without using its members.
    delete pipe;
    pipe = nullptr;
  }
  Pipe* pipe = nullptr;
};

TEST_F(PipeTest, PipeDeletedByItsHandlerDuringReceiveIsNotTouchedAfterwards) {
  DeletingHandler handler;
  handler.pipe = new Pipe(&network_);
  handler.pipe->SetHandler(&handler);
  EXPECT_TRUE(network_.Deliver(Encrypted("last")));
  EXPECT_EQ(handler.pipe, nullptr);
  EXPECT_EQ(network_.unsubscribed.size(), 1u);
}

}  // namespace
}  // namespace Transport
