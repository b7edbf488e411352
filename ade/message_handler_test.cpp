// The message handler over real loopback sockets, against the scripted ad
// server and against ports where nothing listens.
#include "ade/message_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ade/testing/short_timings.h"
#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "tests/support/raw_peer.h"
#include "tests/support/wait.h"
#include "transport/service.h"

namespace ADE {
namespace {

using QuibexTest::kPatience;
using QuibexTest::WaitUntil;
using std::chrono::milliseconds;
using test::Answer;
using test::ShortTimings;
using test::TestAdServer;

// A message that counts the live instances, so that a test sees the handler
// delete what it owns.
class CountedMessage : public Message {
 public:
  // Only this constructor counts up, so a test makes its instances here and passes them on by
  // pointer.
  CountedMessage() { ++live; }
  ~CountedMessage() override { --live; }
  // Atomic because the test thread creates requests while the handler's worker may be deleting
  // others.
  static std::atomic<int> live;
};
std::atomic<int> CountedMessage::live{0};

// A serialized file request naming `content`.
CountedMessage* Request(const std::string& content) {
  // The order matters: the kind and content name must be set before Serialize, because the handler
  // sends the buffer as it finds it. The caller owns the result until PostRequest accepts it.
  auto* request = new CountedMessage();
  request->Reset(kFileKind, "", "APP", kProtocolVersion);
  request->contentName = content;
  request->Serialize();
  return request;
}

// A plain Message returned by value, so the scripted answers stay out of the CountedMessage count.
Message Reply(const std::string& content) {
  Message reply(kFileKind, "", "APP", kProtocolVersion);
  reply.contentName = content;
  return reply;
}

// One hook call as the test handler saw it.
struct Event {
  std::string hook;     // "prepare", "reply" or "failure"
  std::string content;  // the message's content name
};

// Records every hook call; each hook may be given extra work.
class RecordingHandler : public MessageHandler {
 public:
  explicit RecordingHandler(const MessageHandlerTimings& timings) : MessageHandler(timings) {}
  // The worker calls this class's hooks and they use its members, so the worker has to end before
  // those members are destroyed. Leaving this to the base destructor would be too late.
  ~RecordingHandler() override { Stop(); }

  // Returns a copy made under the lock, so a test can walk the list while the worker is still
  // appending to it.
  std::vector<Event> Events() {
    platform::MutexLock lock(&mutex_);
    return events_;
  }
  // Takes the lock through Events, so it must not be called with mutex_ held. The extra work in a
  // hook may call it, because on_reply and on_prepare run outside Record.
  std::size_t Count(const std::string& hook) {
    std::size_t n = 0;
    for (const Event& e : Events()) n += e.hook == hook ? 1 : 0;
    return n;
  }
  // Waits for at least `count` calls since the handler was constructed, not since the last Start.
  // A test that needs an exact number calls Stop first and then compares Count.
  bool WaitFor(const std::string& hook, std::size_t count) {
    return WaitUntil([&] { return Count(hook) >= count; });
  }

  // Neither function is guarded by a lock. Set them before Start, since the worker reads them
  // while it serves requests.
  std::function<void(Message*)> on_reply;
  std::function<void(Message*)> on_prepare;

 protected:
  void HandleReply(Message* message) override {
    // The extra work comes before the record. If it throws, no "reply" event exists and the
    // request shows up as a failure instead; if it returns, its effects are complete by the time
    // WaitFor sees the event.
    if (on_reply) on_reply(message);
    Record("reply", message);
  }
  void HandleFailure(Message* request) override { Record("failure", request); }
  bool PrepareRequest(Message* request) override {
    // Recorded before the extra work, unlike in HandleReply: a prepare hook that throws still
    // leaves its event, so Count("prepare") includes the request being served.
    Record("prepare", request);
    if (on_prepare) on_prepare(request);
    return true;
  }

 private:
  void Record(const char* hook, const Message* message) {
    platform::MutexLock lock(&mutex_);
    // Copies the name because the hook only borrows the message, which may be deleted soon after
    // the hook returns.
    events_.push_back(Event{hook, message->contentName});
  }

  platform::Mutex mutex_;
  std::vector<Event> events_ GUARDED_BY(mutex_);
};

// A loopback port where nothing listens (it was bound and released).
int RefusedPort() {
  QuibexTest::RawListener listener;
  return listener.port();
}

// Passes everything on to the real transport service and counts the clients
// that are alive.
class CountingService : public Transport::IService {
 public:
  explicit CountingService(Transport::IService* real) : real_(real) {}
  bool Init(NET::IService* service) override { return real_->Init(service); }
  bool Shutdown() override { return real_->Shutdown(); }
  Transport::IClient* CreateClient() override {
    Transport::IClient* client = real_->CreateClient();
    // A null client is not counted, so a refused creation leaves the number as it was.
    if (client != nullptr) ++clients;
    return client;
  }
  void DestroyClient(Transport::IClient* client) override {
    // Counts down once per call, so destroying the same client twice would leave a number below
    // zero and fail a comparison with 0 as well.
    if (client != nullptr) --clients;
    real_->DestroyClient(client);
  }
  Transport::IServer* CreateServer() override { return real_->CreateServer(); }
  void DestroyServer(Transport::IServer* server) override { real_->DestroyServer(server); }

  // A plain int is enough: the handler creates and destroys its client in Start and Stop, which
  // the tests call on their own thread.
  int clients = 0;

 private:
  Transport::IService* const real_;
};

class MessageHandlerTest : public ::testing::Test {
 protected:
  // The transport is bound to the network, so the network comes up first; the pass phrase is set
  // before any frame can be encrypted. A failed assertion here keeps the test body from running.
  void SetUp() override {
    Transport::SetPassPhrase("message handler test phrase");
    ASSERT_TRUE(network_.Init());
    ASSERT_TRUE(transport_.Init(&network_));
    ASSERT_TRUE(server_.Start());
  }
  // A handler is a local of the test body, so its destructor has already stopped it when this
  // runs. That keeps the transport alive until after Stop, and it lets the count of live requests
  // be checked without waiting.
  void TearDown() override {
    server_.Stop();
    transport_.Shutdown();
    network_.Shutdown();
    Transport::ClearPassPhrase();
    EXPECT_EQ(CountedMessage::live, 0) << "a request or reply was not deleted";
  }

  // Starts `handler` with the scripted server as the local endpoint and no
  // remote one.
  void StartLocal(RecordingHandler& handler) {
    // A failed assertion in a helper returns from the helper only, not from the test. The test
    // still ends soon after, because its next assertion posts to a handler that is not started and
    // is refused.
    ASSERT_TRUE(handler.Start(&transport_, "", 0, "127.0.0.1", server_.port()));
  }

  NET::Service network_;
  Transport::Service transport_;
  TestAdServer server_;
};

TEST_F(MessageHandlerTest, LocalEndpointServesRequestAndItsReplyReachesHandleReply) {
  server_.Script(test::ReplyWith(Reply("answer")));
  RecordingHandler handler(ShortTimings());
  // The remote endpoint is a port that refuses, so an answer can only have come through the local
  // one.
  ASSERT_TRUE(handler.Start(&transport_, "127.0.0.1", RefusedPort(), "127.0.0.1", server_.port()));
  CountedMessage* request = Request("question");
  // Copied before posting: once PostRequest accepts the request, the worker may serve and delete
  // it at any moment.
  const std::string sent = request->buffer;
  ASSERT_TRUE(handler.PostRequest(request));

  ASSERT_TRUE(handler.WaitFor("reply", 1));
  // Stop waits for the worker, so the events read afterwards are final and an unwanted extra call
  // would be among them.
  handler.Stop();
  const std::vector<Event> events = handler.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].hook, "prepare");
  EXPECT_EQ(events[0].content, "question");
  EXPECT_EQ(events[1].hook, "reply");
  EXPECT_EQ(events[1].content, "answer");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, sent) << "the serialized request goes out as it is";
}

TEST_F(MessageHandlerTest, RefusedLocalEndpointFallsBackToRemote) {
  server_.Script(test::ReplyWith(Reply("from remote")));
  RecordingHandler handler(ShortTimings());
  // The endpoints are swapped compared with the test above: the scripted server is the remote one
  // and the local port refuses.
  ASSERT_TRUE(handler.Start(&transport_, "127.0.0.1", server_.port(), "127.0.0.1", RefusedPort()));
  ASSERT_TRUE(handler.PostRequest(Request("q")));

  ASSERT_TRUE(handler.WaitFor("reply", 1));
  handler.Stop();
  EXPECT_EQ(handler.Events().back().content, "from remote");
  EXPECT_EQ(handler.Count("failure"), 0u);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(MessageHandlerTest, BothEndpointsRefusedCallsFailureOnceAndDeletesRequest) {
  MessageHandlerTimings timings = ShortTimings();
  // Both connection waits are cut to five polls, since this test has to sit through the two of
  // them.
  timings.local_connect_polls = 5;
  timings.remote_connect_polls = 5;
  RecordingHandler handler(timings);
  ASSERT_TRUE(handler.Start(&transport_, "127.0.0.1", RefusedPort(), "127.0.0.1", RefusedPort()));
  ASSERT_TRUE(handler.PostRequest(Request("nobody")));

  ASSERT_TRUE(handler.WaitFor("failure", 1));
  // Needs a wait of its own: the failure event is recorded inside the hook, while the request
  // still exists, and the handler deletes it only after the hook has returned.
  ASSERT_TRUE(WaitUntil([] { return CountedMessage::live == 0; }));
  // Another request's worth of polls: no second failure for the same request.
  std::this_thread::sleep_for(milliseconds(200));
  handler.Stop();
  EXPECT_EQ(handler.Count("failure"), 1u);
  EXPECT_EQ(handler.Events().back().content, "nobody");
  // The scripted server is running, but neither endpoint names it, so it must not have seen
  // anything.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Answers that are not a reply. Each fails the attempt on the only endpoint.
struct NotAReplyCase {
  // Also becomes the last part of the test's name, so it has to be unique within the suite and
  // made of letters, digits or underscores.
  const char* name;
  // A function rather than a ready Answer, so the answer is built when the test runs and not when
  // the parameters are registered.
  std::function<Answer()> answer;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise it
// would fall back to dumping the bytes of the struct.
void PrintTo(const NotAReplyCase& c, std::ostream* out) { *out << c.name; }

class NotAReplyTest : public MessageHandlerTest,
                      public ::testing::WithParamInterface<NotAReplyCase> {};

TEST_P(NotAReplyTest, EndsInFailureWithoutHandleReply) {
  server_.Script(GetParam().answer());
  // A short reply wait, so that the silent server costs little.
  RecordingHandler handler(ShortTimings(/*reply_polls=*/20));
  StartLocal(handler);
  ASSERT_TRUE(handler.PostRequest(Request("q")));

  ASSERT_TRUE(handler.WaitFor("failure", 1));
  handler.Stop();
  EXPECT_EQ(handler.Count("reply"), 0u);
  // The request did reach the server, which shows that the failure came from what followed it and
  // not from a connection that was never made.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NotAReplyTest,
    ::testing::Values(NotAReplyCase{"Silent", [] { return test::StaySilent(); }},
                      NotAReplyCase{"Close", [] { return test::CloseConnection(); }},
                      NotAReplyCase{"Garbage", [] { return test::SendBytes("not a message"); }},
                      NotAReplyCase{"EmptyMessage", [] { return test::EmptyReply(); }}),
    [](const ::testing::TestParamInfo<NotAReplyCase>& info) { return info.param.name; });

// A raw peer that answers the first frame on the first connection it
// accepts with what `answer` makes of that frame (length field and body as
// they came), and keeps the connection open until it goes.
class RawSpeaker {
 public:
  // The lambda holds its own copy of the bytes, because the thread uses them after this
  // constructor has returned.
  explicit RawSpeaker(std::string bytes)
      : RawSpeaker([bytes](const std::string&) { return bytes; }) {}
  explicit RawSpeaker(std::function<std::string(const std::string& frame)> answer)
      : thread_([this, answer] {
          peer_ = listener_.Accept();
          std::string length;
          // Without a connection or a whole length field there is nothing to answer, so the thread
          // ends and the destructor's join can return.
          if (!peer_.valid() || !peer_.ReadExactly(4, &length)) return;
          std::uint32_t body = 0;
          // Reads the length with its lowest byte first, starting from the highest. For the bytes
          // 2C 01 00 00 the value goes 0, 0, 1, then 1 * 256 + 44 = 300. The cast to unsigned char
          // matters where char is signed: a byte such as FF would otherwise extend to FFFFFFFF and
          // overwrite the bytes above it.
          for (int i = 3; i >= 0; --i) body = (body << 8) | static_cast<unsigned char>(length[i]);
          std::string request;
          // The answer function gets the length field and the body together, still encrypted, so
          // returning its argument sends back an exact echo.
          if (peer_.ReadExactly(body, &request)) peer_.Write(answer(length + request));
        }) {}
  // The thread uses the listener and the peer socket, so it must have ended before they are
  // destroyed.
  ~RawSpeaker() { thread_.join(); }
  int port() const { return port_; }

 private:
  QuibexTest::RawListener listener_;
  // Read once before the thread starts, so port() can be called from the test's thread without
  // touching the listener while the other thread accepts on it.
  const int port_ = listener_.port();
  QuibexTest::RawSocket peer_;
  // Declared last on purpose: members are initialized in declaration order, and the thread uses
  // the listener and the peer as soon as it starts.
  std::thread thread_;
};

// One frame as the transport puts it on the wire.
std::string Frame(const std::string& body) {
  // Only the body is encrypted; the length field in front of it goes out plain. One size serves
  // for both, as the encrypted body is taken to have as many bytes as the plain one.
  Transport::CipherBuffer encrypted =
      Transport::EncryptBuffer(body.data(), static_cast<int>(body.size()));
  return QuibexTest::LengthField(static_cast<std::uint32_t>(body.size())) +
         std::string(reinterpret_cast<const char*>(encrypted.get()), body.size());
}

TEST_F(MessageHandlerTest, UnparsableFrameOnLocalEndpointGoesOnToRemoteAtOnce) {
  // Something else on the local port answers with a frame that is not a
  // message. The reply wait is longer than the test's patience, so waiting
  // it out would fail the test.
  std::string real;
  Reply("real").SerializeTo(real);
  // "not a message" has 13 characters, so the frame is complete and gets delivered. A larger
  // length would leave the receiver waiting for more bytes, and the test would then exercise the
  // reply wait instead of the parse.
  RawSpeaker foreign(QuibexTest::LengthField(13) + "not a message");
  RawSpeaker remote(Frame(real));
  RecordingHandler handler(ShortTimings(/*reply_polls=*/3000));
  ASSERT_TRUE(handler.Start(&transport_, "127.0.0.1", remote.port(), "127.0.0.1", foreign.port()));
  ASSERT_TRUE(handler.PostRequest(Request("q")));

  ASSERT_TRUE(handler.WaitFor("reply", 1));
  handler.Stop();
  EXPECT_EQ(handler.Events().back().content, "real");
  EXPECT_EQ(handler.Count("failure"), 0u);
}

// The cipher has one key and no nonce, so a peer that sends back the frame it
// received hands the client a well-formed message: its own request. Taken as
// the reply, an echoed report would acknowledge itself.
TEST_F(MessageHandlerTest, EchoOfTheRequestIsNoReplyAndTheNextEndpointIsTried) {
  std::string real;
  Reply("real").SerializeTo(real);
  RawSpeaker echo([](const std::string& frame) { return frame; });
  RawSpeaker remote(Frame(real));
  // With so long a reply wait, it is not enough for the handler to ignore the echo and keep
  // waiting: the echo has to end the attempt at once for the remote reply to arrive in time.
  RecordingHandler handler(ShortTimings(/*reply_polls=*/3000));
  ASSERT_TRUE(handler.Start(&transport_, "127.0.0.1", remote.port(), "127.0.0.1", echo.port()));
  ASSERT_TRUE(handler.PostRequest(Request("q")));

  ASSERT_TRUE(handler.WaitFor("reply", 1));
  handler.Stop();
  EXPECT_EQ(handler.Count("reply"), 1u);
  EXPECT_EQ(handler.Events().back().content, "real") << "the echo was taken for the reply";
}

TEST_F(MessageHandlerTest, CloseWithoutReplyGoesOnToTheNextEndpointAtOnce) {
  // A second server plays the local endpoint here, since server_ is needed as the remote one that
  // replies.
  TestAdServer closing;
  ASSERT_TRUE(closing.Start());
  closing.Script(test::CloseConnection());
  server_.Script(test::ReplyWith(Reply("from remote")));
  // A reply wait longer than the test's patience: waiting it out fails.
  RecordingHandler handler(ShortTimings(/*reply_polls=*/3000));
  ASSERT_TRUE(handler.Start(&transport_, "127.0.0.1", server_.port(), "127.0.0.1", closing.port()));
  ASSERT_TRUE(handler.PostRequest(Request("q")));

  ASSERT_TRUE(handler.WaitFor("reply", 1));
  handler.Stop();
  closing.Stop();
  EXPECT_EQ(handler.Events().back().content, "from remote");
  // The closing server had received the request, so the connection was lost during the reply wait
  // and not while connecting.
  EXPECT_EQ(closing.RequestCount(), 1u);
}

TEST_F(MessageHandlerTest, ReplyFollowedAtOnceByCloseIsAReply) {
  server_.Script(test::ReplyThenClose(Reply("last words")));
  RecordingHandler handler(ShortTimings());
  StartLocal(handler);
  ASSERT_TRUE(handler.PostRequest(Request("q")));

  // Waits for either outcome. If the close won over the reply, the test would stop at the failure
  // count below at once instead of running out its patience.
  ASSERT_TRUE(WaitUntil([&] { return handler.Count("reply") + handler.Count("failure") > 0; }));
  handler.Stop();
  EXPECT_EQ(handler.Count("failure"), 0u);
  ASSERT_EQ(handler.Count("reply"), 1u);
  EXPECT_EQ(handler.Events().back().content, "last words");
}

// An idle worker sleeps until a request is queued: requests posted after
// long idle spells, before and after a served one, are each served.
TEST_F(MessageHandlerTest, RequestsPostedToAnIdleHandlerAreServed) {
  server_.Script(test::ReplyWith(Reply("first")));
  server_.Script(test::ReplyWith(Reply("second")));
  RecordingHandler handler(ShortTimings());
  StartLocal(handler);
  for (int i = 1; i <= 2; ++i) {
    std::this_thread::sleep_for(milliseconds(100));  // ten poll periods
    ASSERT_TRUE(handler.PostRequest(Request("late")));
    // The count is cumulative, so the second round waits for two replies in total.
    ASSERT_TRUE(handler.WaitFor("reply", i)) << "request " << i;
  }
  handler.Stop();
  EXPECT_EQ(handler.Count("failure"), 0);
}

TEST_F(MessageHandlerTest, TwoRequestsGoOutOneAfterTheOtherEachOnItsOwnConnection) {
  // The first reply comes late: the second request must still wait for it.
  server_.Script(test::Delayed(test::ReplyWith(Reply("first")), milliseconds(300)));
  server_.Script(test::ReplyWith(Reply("second")));
  RecordingHandler handler(ShortTimings());
  std::vector<std::size_t> requests_seen_at_reply;
  // Runs on the worker while the first reply is being handled, so it captures how many requests
  // the server had received by then.
  handler.on_reply = [&](Message*) { requests_seen_at_reply.push_back(server_.RequestCount()); };
  StartLocal(handler);
  ASSERT_TRUE(handler.PostRequest(Request("one")));
  ASSERT_TRUE(handler.PostRequest(Request("two")));

  ASSERT_TRUE(handler.WaitFor("reply", 2));
  handler.Stop();
  std::vector<std::string> replies;
  for (const Event& e : handler.Events()) {
    if (e.hook == "reply") replies.push_back(e.content);
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"first", "second"}));
  // Strictly serial service gives 1 and then 2. Had the second request gone out during the 300 ms
  // delay, the first reply would already have seen 2.
  EXPECT_EQ(requests_seen_at_reply, (std::vector<std::size_t>{1, 2}))
      << "the second request went out before the first reply was handled";
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].message.contentName, "one");
  EXPECT_EQ(requests[1].message.contentName, "two");
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST_F(MessageHandlerTest, MessageLeftFromAnEarlierConnectionNeverReachesTheNextRequest) {
  server_.Script(test::ReplyWith(Reply("fresh")));
  RecordingHandler handler(ShortTimings());
  StartLocal(handler);
  // A late reply of an abandoned request, delivered while nothing is under
  // way, as a receiving thread that lost the race with Stop would.
  std::string stale;
  Reply("stale").SerializeTo(stale);
  // Called directly from the test's thread, as the transport would call it. The message lands in
  // the incoming queue with no request under way; unless the worker discards it before the next
  // exchange, it would be taken as the reply to "q".
  handler.OnMessage(stale.data(), static_cast<int>(stale.size()));
  ASSERT_TRUE(handler.PostRequest(Request("q")));

  ASSERT_TRUE(handler.WaitFor("reply", 1));
  handler.Stop();
  EXPECT_EQ(handler.Count("reply"), 1u);
  EXPECT_EQ(handler.Events().back().content, "fresh");
}

TEST_F(MessageHandlerTest, ReplyThatComesAfterTheReplyWaitIsNotTakenForTheNextRequest) {
  server_.Script(test::Delayed(test::ReplyWith(Reply("too late")), milliseconds(2000)));
  server_.Script(test::ReplyWith(Reply("in time")));
  RecordingHandler handler(ShortTimings(/*reply_polls=*/50));
  StartLocal(handler);
  ASSERT_TRUE(handler.PostRequest(Request("first")));
  ASSERT_TRUE(handler.WaitFor("failure", 1));
  // Posted as soon as the first request has failed, while the server still holds back the first
  // answer, so the late answer falls due during or after the second exchange.
  ASSERT_TRUE(handler.PostRequest(Request("second")));

  ASSERT_TRUE(handler.WaitFor("reply", 1));
  // Waits until the server is done with the delayed answer too. Stopping earlier would end the
  // test before the late reply had a chance to be mistaken for another one.
  ASSERT_TRUE(server_.WaitForAnswers(2));
  handler.Stop();
  EXPECT_EQ(handler.Count("reply"), 1u);
  EXPECT_EQ(handler.Events().back().content, "in time");
}

TEST_F(MessageHandlerTest, StopDuringReplyWaitReturnsPromptlyWithoutFailure) {
  // A reply wait far longer than the bound below.
  RecordingHandler handler(ShortTimings(/*reply_polls=*/6000));
  StartLocal(handler);
  ASSERT_TRUE(handler.PostRequest(Request("q")));
  // Once the server has the request, the worker is past connecting, so Stop has to interrupt the
  // reply wait.
  ASSERT_TRUE(server_.WaitForRequests(1));

  const auto before = std::chrono::steady_clock::now();
  handler.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, kPatience / 3);
  EXPECT_EQ(handler.Count("failure"), 0u);
  EXPECT_EQ(handler.Count("reply"), 0u);
  // Checked without waiting: Stop returns only after the worker has ended, so the abandoned
  // request must already be gone.
  EXPECT_EQ(CountedMessage::live, 0);
}

TEST_F(MessageHandlerTest, StopFreesQueuedRequestsAndPostRequestThenRefuses) {
  RecordingHandler handler(ShortTimings(/*reply_polls=*/6000));
  StartLocal(handler);
  ASSERT_TRUE(handler.PostRequest(Request("held")));
  // Makes sure the worker has taken the first request out of the queue. It then stays in the reply
  // wait, so the next two remain queued and the count below is 2 and not 3.
  ASSERT_TRUE(server_.WaitForRequests(1));
  ASSERT_TRUE(handler.PostRequest(Request("queued 1")));
  ASSERT_TRUE(handler.PostRequest(Request("queued 2")));
  EXPECT_EQ(handler.QueuedRequestCountForTesting(), 2u);

  handler.Stop();
  EXPECT_EQ(CountedMessage::live, 0);
  CountedMessage* refused = Request("late");
  EXPECT_FALSE(handler.PostRequest(refused));
  EXPECT_EQ(CountedMessage::live, 1) << "a refused request stays with the caller";
  delete refused;
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(MessageHandlerTest, StartStopStartGivesAFreshClientAndWorker) {
  // A default answer instead of a script, because the same server has to answer once before and
  // once after the restart.
  server_.SetDefaultAnswer(test::ReplyWith(Reply("ok")));
  CountingService service(&transport_);
  RecordingHandler handler(ShortTimings());
  ASSERT_TRUE(handler.Start(&service, "", 0, "127.0.0.1", server_.port()));
  ASSERT_TRUE(handler.PostRequest(Request("before")));
  ASSERT_TRUE(handler.WaitFor("reply", 1));
  handler.Stop();
  EXPECT_EQ(handler.ClientForTesting(), nullptr);
  EXPECT_EQ(service.clients, 0) << "Stop destroys the client";
  handler.Stop();  // a second Stop changes nothing
  EXPECT_EQ(service.clients, 0);

  ASSERT_TRUE(handler.Start(&service, "", 0, "127.0.0.1", server_.port()));
  EXPECT_NE(handler.ClientForTesting(), nullptr);
  EXPECT_EQ(service.clients, 1);
  ASSERT_TRUE(handler.PostRequest(Request("after")));
  // Two replies, because the recorded events survive Stop and the one from the first run still
  // counts.
  ASSERT_TRUE(handler.WaitFor("reply", 2));
  handler.Stop();
  EXPECT_EQ(service.clients, 0);
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}

TEST_F(MessageHandlerTest, StartAndPostRequestRefuseWhatTheyCannotServe) {
  RecordingHandler handler(ShortTimings());
  CountingService service(&transport_);
  // Every refusal leaves the request with the test, so the same pointer is posted again later and
  // deleted at the end.
  CountedMessage* request = Request("early");
  EXPECT_FALSE(handler.PostRequest(request)) << "not started";
  EXPECT_FALSE(handler.PostRequest(nullptr));
  EXPECT_FALSE(handler.Start(nullptr, "", 0, "127.0.0.1", server_.port()));

  Transport::Service unbound;  // gives no client before Init
  EXPECT_FALSE(handler.Start(&unbound, "", 0, "127.0.0.1", server_.port()));
  EXPECT_FALSE(handler.PostRequest(request)) << "a failed Start leaves it stopped";

  ASSERT_TRUE(handler.Start(&service, "", 0, "127.0.0.1", server_.port()));
  EXPECT_FALSE(handler.Start(&service, "", 0, "127.0.0.1", server_.port()));
  // The refused Start must not leave a second client behind, nor give up the one in use.
  EXPECT_EQ(service.clients, 1) << "a second Start made a second client";
  handler.Stop();
  delete request;
}

TEST_F(MessageHandlerTest, StartWithoutAThreadFailsAndLeavesNoClient) {
  CountingService service(&transport_);
  RecordingHandler handler(ShortTimings());
  handler.SetThreadCreationFailsForTesting(true);
  EXPECT_FALSE(handler.Start(&service, "", 0, "127.0.0.1", server_.port()));
  // Start has to undo whatever it had already obtained when the thread cannot be created;
  // otherwise the client would stay alive with no worker to use it.
  EXPECT_EQ(service.clients, 0) << "the client of the failed start was kept";
  EXPECT_EQ(handler.ClientForTesting(), nullptr);
  CountedMessage* request = Request("unserved");
  EXPECT_FALSE(handler.PostRequest(request)) << "a request would wait for no worker";
  delete request;

  // The same handler is started again, which shows that the failed attempt left no state that
  // blocks a later one.
  handler.SetThreadCreationFailsForTesting(false);
  server_.Script(test::ReplyWith(Reply("ok")));
  ASSERT_TRUE(handler.Start(&service, "", 0, "127.0.0.1", server_.port()));
  ASSERT_TRUE(handler.PostRequest(Request("served")));
  ASSERT_TRUE(handler.WaitFor("reply", 1));
  handler.Stop();
}

TEST_F(MessageHandlerTest, EmptySerializedRequestIsNotSentAndFails) {
  RecordingHandler handler(ShortTimings());
  StartLocal(handler);
  auto* request = new CountedMessage();  // never serialized: empty buffer
  // Posting succeeds, because PostRequest refuses only a null request or a stopped handler. The
  // empty buffer is met later, on the worker, and ends as a failure.
  ASSERT_TRUE(handler.PostRequest(request));

  ASSERT_TRUE(handler.WaitFor("failure", 1));
  handler.Stop();
  EXPECT_EQ(handler.Count("reply"), 0u);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(MessageHandlerTest, ThrowingHookFailsOnlyItsOwnRequest) {
  server_.SetDefaultAnswer(test::ReplyWith(Reply("ok")));
  RecordingHandler handler(ShortTimings());
  handler.on_prepare = [](Message* request) {
    if (request->contentName == "throws in prepare") throw std::runtime_error("prepare");
  };
  handler.on_reply = [&](Message*) {
    // The hook receives the reply, which is "ok" for each request, so it cannot tell requests
    // apart by name. It uses the number of prepare events: the first request recorded one before
    // it threw, so the count is 2 during the second request's reply and 3 during the third's.
    if (handler.Count("prepare") == 2) throw std::bad_alloc();
  };
  StartLocal(handler);
  ASSERT_TRUE(handler.PostRequest(Request("throws in prepare")));
  ASSERT_TRUE(handler.PostRequest(Request("throws in reply")));
  ASSERT_TRUE(handler.PostRequest(Request("served")));

  // The second request's reply hook throws before it is recorded, so the first recorded reply
  // belongs to the third request, and by then all three are settled.
  ASSERT_TRUE(handler.WaitFor("reply", 1));
  handler.Stop();
  std::vector<std::string> outcomes;
  for (const Event& e : handler.Events()) {
    if (e.hook != "prepare") outcomes.push_back(e.hook + " " + e.content);
  }
  // A failure event carries the name of the request, a reply event the name of the reply, hence
  // "ok" in the last entry.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"failure throws in prepare",
                                                "failure throws in reply", "reply ok"}));
  // The request that threw in PrepareRequest was never sent, so only the other two reached the
  // server.
  EXPECT_EQ(server_.RequestCount(), 2u);
}

// A transport whose one pipe connects at once inside Start and whose Send
// can be held, so that a test controls when the worker is inside Send.
class HeldPipe : public Transport::IPipe {
 public:
  void SetHandler(Transport::IHandler*) override {}
  int Send(const void*, int length) override {
    std::unique_lock<std::mutex> lock(mutex);
    in_send = true;
    changed.notify_all();
    // `released` is never set back, so one Release also lets later calls through, and a Release
    // before the first Send means that Send does not block at all.
    changed.wait(lock, [&] { return released; });
    in_send = false;
    if (lose_inside_send) {
      // The mutex is let go before calling into the handler, so the callback does not run under
      // the pipe's lock.
      lock.unlock();
      connection_handler->OnDisconnected(this);  // as a loss found by Send is
    }
    return length;
  }
  unsigned GetPeerAddress() override { return 0; }

  bool WaitInSend() {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait is bounded, so a worker that never gets to Send makes the test fail instead of
    // hang.
    return changed.wait_for(lock, kPatience, [&] { return in_send; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool in_send = false;
  bool released = false;
  bool lose_inside_send = false;
  Transport::IConnectionHandler* connection_handler = nullptr;
};

class HeldClient : public Transport::IClient {
 public:
  explicit HeldClient(HeldPipe* pipe) : pipe_(pipe) {}
  bool Start(const std::string&, int) override {
    // Set on the worker thread before the pipe is handed over, so it is in place before the first
    // Send can need it.
    pipe_->connection_handler = handler_;
    // Reports the connection before Start returns, so the worker finds its pipe without any
    // network traffic. SetHandler must have been called by then.
    handler_->OnConnected(pipe_);
    return true;
  }
  bool Stop() override { return true; }
  void SetHandler(Transport::IConnectionHandler* handler) override { handler_ = handler; }

 private:
  HeldPipe* const pipe_;
  Transport::IConnectionHandler* handler_ = nullptr;
};

class HeldTransport : public Transport::IService {
 public:
  bool Init(NET::IService*) override { return true; }
  bool Shutdown() override { return true; }
  // The client is a member of this object, so the handler gets the same one each time and
  // DestroyClient has nothing to free. The transport therefore has to be declared before the
  // handler that uses it.
  Transport::IClient* CreateClient() override { return &client; }
  void DestroyClient(Transport::IClient*) override {}
  Transport::IServer* CreateServer() override { return nullptr; }
  void DestroyServer(Transport::IServer*) override {}

  HeldPipe pipe;
  HeldClient client{&pipe};
};

// A transport whose client records the endpoints it is asked for and never
// connects.
class RefusingTransport : public Transport::IService {
 public:
  class Client : public Transport::IClient {
   public:
    bool Start(const std::string& host, int port) override {
      // Start runs on the handler's worker while the test reads the list from its own thread,
      // hence the lock.
      platform::MutexLock lock(&mutex);
      endpoints.push_back(host + ":" + std::to_string(port));
      return false;
    }
    bool Stop() override { return true; }
    void SetHandler(Transport::IConnectionHandler*) override {}

    platform::Mutex mutex;
    std::vector<std::string> endpoints GUARDED_BY(mutex);
  };

  bool Init(NET::IService*) override { return true; }
  bool Shutdown() override { return true; }
  Transport::IClient* CreateClient() override { return &client; }
  void DestroyClient(Transport::IClient*) override {}
  Transport::IServer* CreateServer() override { return nullptr; }
  void DestroyServer(Transport::IServer*) override {}

  std::vector<std::string> Endpoints() {
    platform::MutexLock lock(&client.mutex);
    return client.endpoints;
  }

  Client client;
};

// An empty remote host is no endpoint: on Windows it would resolve to the
// machine's own addresses, and a failed lookup costs the whole connection
// wait.
struct EndpointCase {
  const char* name;
  const char* remote_host;
  // The whole list in order: comparing it checks both which endpoint came first and that no
  // further one was tried.
  std::vector<std::string> tried;
};

class EndpointOrderTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointOrderTest, LocalIsTriedFirstAndAnEmptyRemoteHostNotAtAll) {
  RefusingTransport transport;
  RecordingHandler handler(ShortTimings());
  // The remote port is given in both cases, so it is the empty host alone that rules out the
  // remote endpoint.
  ASSERT_TRUE(handler.Start(&transport, GetParam().remote_host, 9901, "localhost", 9091));
  ASSERT_TRUE(handler.PostRequest(Request("q")));
  ASSERT_TRUE(handler.WaitFor("failure", 1));
  handler.Stop();
  EXPECT_EQ(transport.Endpoints(), GetParam().tried);
}

INSTANTIATE_TEST_SUITE_P(
    Remotes, EndpointOrderTest,
    ::testing::Values(EndpointCase{"Named", "ads.test", {"localhost:9091", "ads.test:9901"}},
                      EndpointCase{"Empty", "", {"localhost:9091"}}),
    [](const ::testing::TestParamInfo<EndpointCase>& info) { return info.param.name; });

TEST(MessageHandlerSendTest, LossReportedElsewhereWaitsForTheSendUnderWay) {
  HeldTransport transport;
  RecordingHandler handler(ShortTimings());
  ASSERT_TRUE(handler.Start(&transport, "", 0, "local", 1));
  ASSERT_TRUE(handler.PostRequest(Request("q")));
  ASSERT_TRUE(transport.pipe.WaitInSend());

  // The receiving thread finds the connection lost while the worker sends:
  // the pipe must outlive the Send, so the report has to wait for it.
  std::atomic<bool> reported{false};
  std::thread receiving([&] {
    // Plays the transport's receiving thread. The worker holds the pin on the pipe during its
    // Send, so this call is expected to block until the pin is released.
    handler.OnDisconnected(&transport.pipe);
    reported = true;
  });
  // Gives the other thread time to get through if nothing held it back. Checking at once could
  // pass merely because that thread had not run yet.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(reported) << "the pipe could be deleted under the Send";
  // Sets off the whole chain: Send returns, the worker releases its pin, the waiting report clears
  // the pipe, and the join below can finish.
  transport.pipe.Release();
  receiving.join();
  EXPECT_TRUE(reported);
  ASSERT_TRUE(handler.WaitFor("failure", 1)) << "the lost connection ends the reply wait";
  handler.Stop();
}

TEST(MessageHandlerSendTest, LossFoundInsideTheWorkersOwnSendDoesNotWaitForItself) {
  HeldTransport transport;
  transport.pipe.lose_inside_send = true;
  // Released in advance, so Send runs straight through to reporting the loss on the worker's own
  // thread.
  transport.pipe.Release();
  RecordingHandler handler(ShortTimings());
  ASSERT_TRUE(handler.Start(&transport, "", 0, "local", 1));
  ASSERT_TRUE(handler.PostRequest(Request("q")));
  // The worker itself holds the pin when the loss is reported. If OnDisconnected waited for it
  // here, Send could not return and the pin would stay held, so no failure would ever arrive and
  // this wait would run out.
  ASSERT_TRUE(handler.WaitFor("failure", 1));
  handler.Stop();
}

}  // namespace
}  // namespace ADE
