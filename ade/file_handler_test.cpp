// The file handler over real loopback sockets and a real cache folder,
// against the scripted ad server.
#include "ade/file_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ade/message_file.h"
#include "ade/testing/short_timings.h"
#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "platform/files.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "transport/service.h"

namespace ADE {
namespace {

using QuibexTest::TestFolder;
using QuibexTest::WaitUntil;
using std::chrono::milliseconds;
using test::ShortTimings;
using test::TestAdServer;

// A file reply for `content` carrying `bytes`.
Message FileReply(const std::string& content, const std::string& bytes) {
  // HandleReply checks the kind and the content name before it uses a reply. Empty `bytes` leave
  // blob1 empty, which the handler treats as a failure.
  Message reply(kFileKind, "", "", kProtocolVersion);
  reply.contentName = content;
  reply.SetBlob1(bytes.data(), static_cast<int>(bytes.size()));
  return reply;
}

// The bytes the scripted server serves for each content name.
std::string BytesOf(const std::string& content) { return "bytes of " + content; }

// Records what the file handler tells it; called on the worker thread.
class FakeSubscriber : public IFileSubscriber {
 public:
  FakeSubscriber(std::string place, std::string content, bool go_on = true)
      : place_(std::move(place)), content_(std::move(content)), go_on_(go_on) {}

  // Counts the call even when the answer is no, so a test can tell "asked and declined" from
  // "never asked". On a cache hit the call comes on the thread that runs AddSubscriber, not on the
  // worker.
  bool RequestDownload() override {
    platform::MutexLock lock(&mutex_);
    ++requests_;
    return go_on_;
  }
  // Copies the bytes, because they belong to the handler's message and the test looks at them
  // after the call has returned. One entry per delivery also shows a file that was delivered
  // twice.
  void CompleteDownload(const void* data, int length) override {
    platform::MutexLock lock(&mutex_);
    received_.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  const std::string& GetContentName() const override { return content_; }
  const std::string& GetPlaceId() const override { return place_; }

  // Returns a copy made under the lock, since the worker may append while the test compares.
  std::vector<std::string> Received() {
    platform::MutexLock lock(&mutex_);
    return received_;
  }
  int RequestCount() {
    platform::MutexLock lock(&mutex_);
    return requests_;
  }
  bool WaitServed() {
    return WaitUntil([&] { return !Received().empty(); });
  }

 private:
  // The names and the answer never change after construction, so the getters can return references
  // without taking the lock.
  const std::string place_;
  const std::string content_;
  const bool go_on_;
  platform::Mutex mutex_;
  std::vector<std::string> received_ GUARDED_BY(mutex_);
  int requests_ GUARDED_BY(mutex_) = 0;
};

// Gives each test its own cache folder, server and handler. Tests start the handler themselves, so
// that they can first put files into the cache or script replies.
class FileHandlerTest : public ::testing::Test {
 protected:
  // The order matters: the transport is built on the network, and the server must be running
  // before StartHandler asks for its port. The pass phrase comes first because cache files are
  // encrypted with it.
  void SetUp() override {
    Transport::SetPassPhrase("file handler test phrase");
    ASSERT_TRUE(network_.Init());
    ASSERT_TRUE(transport_.Init(&network_));
    ASSERT_TRUE(server_.Start());
    // Every request gets its own file back, unless a test scripts otherwise.
    server_.SetResponder([](const Message& request) {
      return test::ReplyWith(FileReply(request.contentName, BytesOf(request.contentName)));
    });
  }
  // Takes things down from the user to the used: the handler's worker goes first, as it works
  // through the transport and the server. Some tests have already stopped the handler, so Stop
  // must bear a second call.
  void TearDown() override {
    handler_.Stop();
    server_.Stop();
    transport_.Shutdown();
    network_.Shutdown();
    Transport::ClearPassPhrase();
  }

  // Takes the handler as a parameter so that a test can run another one on the same folder and
  // server. The folder is set before Start, as FileHandler asks.
  void StartHandler(FileHandler& handler) {
    handler.SetFolder(folder_.folder());
    ASSERT_TRUE(
        handler.Start(&transport_, "APP", kProtocolVersion, "", 0, "127.0.0.1", server_.port()));
  }
  void StartHandler() { StartHandler(handler_); }

  // The content names of the requests the server received, in order.
  std::vector<std::string> RequestedNames() {
    std::vector<std::string> names;
    for (const auto& request : server_.Requests()) names.push_back(request.message.contentName);
    return names;
  }

  // Holds the worker with a request whose reply comes late, so that what is
  // added meanwhile is still queued.
  void OccupyWorker() {
    // Needs a started handler and must come before any other request of the test, because it waits
    // for a count of 1. Once the server has the request, it has left the queue, and the worker
    // stays busy for the 500 ms of the delay. The "busy" reply is cached too, which is why gf_busy
    // turns up in later folder checks.
    server_.Script(test::Delayed(test::ReplyWith(FileReply("busy", "x")), milliseconds(500)));
    ASSERT_TRUE(handler_.AddSubscriber(&busy_));
    ASSERT_TRUE(server_.WaitForRequests(1));
  }

  TestFolder folder_;
  NET::Service network_;
  Transport::Service transport_;
  TestAdServer server_;
  FileHandler handler_{ShortTimings()};
  // Declared after handler_ and so destroyed before it; by then the Stop in TearDown has emptied
  // the list that may still point here.
  FakeSubscriber busy_{"busy place", "busy"};
};

TEST_F(FileHandlerTest, MissSendsOneFileRequestAndServesAndCachesTheReply) {
  StartHandler();
  FakeSubscriber subscriber("page1", "banner.gif");
  EXPECT_TRUE(handler_.AddSubscriber(&subscriber));

  ASSERT_TRUE(subscriber.WaitServed());
  EXPECT_EQ(subscriber.Received(), std::vector<std::string>{BytesOf("banner.gif")});
  EXPECT_EQ(subscriber.RequestCount(), 1) << "asked once, before the request went out";
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Message& request = requests[0].message;
  EXPECT_EQ(request.kind, kFileKind);
  EXPECT_EQ(request.applicationId, "APP");
  EXPECT_EQ(request.version, kProtocolVersion);
  EXPECT_EQ(request.placeId, "page1");
  EXPECT_EQ(request.contentName, "banner.gif");
  EXPECT_EQ(request.text4, "");
  // No wait is needed here: HandleReply takes the subscriber off the list before it delivers.
  EXPECT_EQ(handler_.WaitingCountForTesting(), 0u);
  // The reply is saved before it is delivered, so a served subscriber implies that the cache file
  // has been written.
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"gf_banner.gif"});
}

TEST_F(FileHandlerTest, CachedFileIsServedAtOnceWithoutARequest) {
  // These bytes differ from what the server would send, so the check below shows where the file
  // came from.
  const Message cached = FileReply("banner.gif", "cached bytes");
  ASSERT_TRUE(SaveMessage(&cached, folder_.folder(), "banner.gif", kFileCachePrefix));
  StartHandler();
  FakeSubscriber subscriber("page1", "banner.gif");
  FakeSubscriber declines("page2", "banner.gif", /*go_on=*/false);

  EXPECT_FALSE(handler_.AddSubscriber(&subscriber));
  // False although nothing was delivered: a cache hit counts as dealt with even when the
  // subscriber declines, so it neither waits nor causes a request.
  EXPECT_FALSE(handler_.AddSubscriber(&declines));
  EXPECT_EQ(subscriber.Received(), std::vector<std::string>{"cached bytes"});
  EXPECT_TRUE(declines.Received().empty()) << "RequestDownload said no";
  EXPECT_EQ(declines.RequestCount(), 1);
  EXPECT_EQ(handler_.WaitingCountForTesting(), 0u);
  EXPECT_EQ(handler_.QueuedRequestCountForTesting(), 0u);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(FileHandlerTest, ServingACachedFileMakesItNew) {
  const Message cached = FileReply("banner.gif", "cached bytes");
  ASSERT_TRUE(SaveMessage(&cached, folder_.folder(), "banner.gif", kFileCachePrefix));
  // Forty days back is well past the 24 hours asked about below, so the file would be listed there
  // if serving it did not set its time to now.
  std::filesystem::last_write_time(
      folder_.File("gf_banner.gif"),
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 40));
  StartHandler();
  FakeSubscriber subscriber("page1", "banner.gif");
  EXPECT_FALSE(handler_.AddSubscriber(&subscriber));
  EXPECT_EQ(subscriber.Received(), std::vector<std::string>{"cached bytes"});
  EXPECT_TRUE(platform::FilesOlderThan(folder_.folder(), std::chrono::hours(24)).empty())
      << "a banner in use looks unused";
}

// The two handlers share nothing but the folder, so the second can have the bytes only from disk.
// The server's count staying at 1 confirms that it sent no request.
TEST_F(FileHandlerTest, CacheFileWrittenByOneRunIsServedByTheNext) {
  {
    FileHandler first(ShortTimings());
    StartHandler(first);
    FakeSubscriber subscriber("page1", "banner.gif");
    ASSERT_TRUE(first.AddSubscriber(&subscriber));
    ASSERT_TRUE(subscriber.WaitServed());
    first.Stop();
  }
  StartHandler();
  FakeSubscriber later("page3", "banner.gif");
  EXPECT_FALSE(handler_.AddSubscriber(&later));
  EXPECT_EQ(later.Received(), std::vector<std::string>{BytesOf("banner.gif")});
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// Windows opens a file by a name that differs in case, or by trailing dots
// and spaces, from the one it was created with: one cache file then holds the
// reply of another content name. Serving it would show one banner for the
// other, for good.
struct ForeignCacheCase {
  const char* name;
  const char* file;     // the cache file's name, after "gf_"
  const char* content;  // the content name of the reply it holds
  const char* asked;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const ForeignCacheCase& c, std::ostream* out) { *out << c.name; }

class ForeignCacheTest : public FileHandlerTest,
                         public ::testing::WithParamInterface<ForeignCacheCase> {};

// With TrailingDot, the cache has gf_x.gif and the subscriber asks for "x.gif.". Windows opens
// that same file, and the content name inside gives it away; elsewhere no such file exists and it
// is an ordinary miss. Both ways must end in one request and a cache file that names the content
// asked for.
TEST_P(ForeignCacheTest, CacheFileOfAnotherContentNameIsAMissAndIsReplaced) {
  const ForeignCacheCase& c = GetParam();
  const Message other = FileReply(c.content, "bytes of the other banner");
  ASSERT_TRUE(SaveMessage(&other, folder_.folder(), c.file, kFileCachePrefix));
  StartHandler();
  FakeSubscriber subscriber("page1", c.asked);

  EXPECT_TRUE(handler_.AddSubscriber(&subscriber)) << "served from the other banner's file";
  ASSERT_TRUE(subscriber.WaitServed());
  EXPECT_EQ(subscriber.Received(), std::vector<std::string>{BytesOf(c.asked)});
  EXPECT_EQ(RequestedNames(), std::vector<std::string>{c.asked});
  Message cached;
  ASSERT_TRUE(LoadMessage(&cached, folder_.folder(), c.asked, kFileCachePrefix));
  EXPECT_EQ(cached.contentName, c.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ForeignCacheTest,
    ::testing::Values(
        // The state those names leave on Windows, made on every platform.
        ForeignCacheCase{"FileHoldsAnotherName", "Banner.gif", "banner.gif", "Banner.gif"},
        // The names themselves: on Windows each pair shares one file.
        ForeignCacheCase{"OtherCase", "banner.gif", "banner.gif", "Banner.gif"},
        ForeignCacheCase{"TrailingDot", "x.gif", "x.gif", "x.gif."},
        ForeignCacheCase{"TrailingSpace", "x.gif", "x.gif", "x.gif "}),
    [](const ::testing::TestParamInfo<ForeignCacheCase>& info) { return info.param.name; });

// The second AddSubscriber builds a request too, but posting is refused because shared.gif is
// already queued, and the handler deletes it. The result is still true, and the one reply reaches
// both since HandleReply picks waiters by content name, not by place.
TEST_F(FileHandlerTest, TwoSubscribersOfOneQueuedFileAreServedByOneReply) {
  StartHandler();
  OccupyWorker();
  FakeSubscriber a("page1", "shared.gif");
  FakeSubscriber b("page2", "shared.gif");
  EXPECT_TRUE(handler_.AddSubscriber(&a));
  EXPECT_TRUE(handler_.AddSubscriber(&b));
  EXPECT_EQ(handler_.QueuedRequestCountForTesting(), 1u);

  ASSERT_TRUE(a.WaitServed());
  ASSERT_TRUE(b.WaitServed());
  EXPECT_EQ(RequestedNames(), (std::vector<std::string>{"busy", "shared.gif"}));
  EXPECT_EQ(b.Received(), std::vector<std::string>{BytesOf("shared.gif")});
}

TEST_F(FileHandlerTest, SubscriberAddedAfterTheWorkerTookTheRequestGetsASecondOne) {
  // The delay leaves time to add the second subscriber after the request has left the queue but
  // before its reply arrives.
  server_.Script(
      test::Delayed(test::ReplyWith(FileReply("shared.gif", "first")), milliseconds(500)));
  server_.Script(test::ReplyWith(FileReply("shared.gif", "second")));
  StartHandler();
  FakeSubscriber a("page1", "shared.gif");
  FakeSubscriber b("page2", "shared.gif");
  ASSERT_TRUE(handler_.AddSubscriber(&a));
  ASSERT_TRUE(server_.WaitForRequests(1));
  // The queue is empty again, so this request is posted and not refused as a duplicate. It is sent
  // even though the first reply serves b and nobody is left waiting for the second.
  EXPECT_TRUE(handler_.AddSubscriber(&b));

  // The second reply rewrites the cache.
  ASSERT_TRUE(WaitUntil([&] {
    Message cached;
    return LoadMessage(&cached, folder_.folder(), "shared.gif", kFileCachePrefix) &&
           std::string(cached.blob1.begin(), cached.blob1.end()) == "second";
  }));
  // Ends the worker before the deliveries are compared, so that no further one can arrive between
  // the checks.
  handler_.Stop();
  EXPECT_EQ(RequestedNames(), (std::vector<std::string>{"shared.gif", "shared.gif"}));
  EXPECT_EQ(a.Received(), std::vector<std::string>{"first"});
  EXPECT_EQ(b.Received(), std::vector<std::string>{"first"}) << "served once, by the first reply";
}

TEST_F(FileHandlerTest, ReplyWithAnEmptyFileCachesNothingAndKeepsSubscribersWaiting) {
  // An empty blob1 makes HandleReply turn to HandleFailure before it saves or delivers anything,
  // so the subscriber stays on the list.
  server_.Script(test::ReplyWith(FileReply("banner.gif", "")));
  StartHandler();
  FakeSubscriber first("page1", "banner.gif");
  ASSERT_TRUE(handler_.AddSubscriber(&first));
  ASSERT_TRUE(server_.WaitForAnswers(1));
  ASSERT_TRUE(WaitUntil([&] { return handler_.QueuedRequestCountForTesting() == 0; }));
  EXPECT_TRUE(folder_.Names().empty());

  // Still waiting: the reply to a later subscriber's request serves both.
  FakeSubscriber second("page2", "banner.gif");
  ASSERT_TRUE(handler_.AddSubscriber(&second));
  ASSERT_TRUE(first.WaitServed());
  EXPECT_EQ(first.Received(), std::vector<std::string>{BytesOf("banner.gif")});
  EXPECT_EQ(second.Received(), std::vector<std::string>{BytesOf("banner.gif")});
}

// The worker is held so that both subscribers are listed when the wrong reply comes. If the
// handler went by the reply's name alone, `other` would receive "wrong" and the cache would keep
// it.
TEST_F(FileHandlerTest, ReplyForAnotherFileIsNeitherCachedNorDelivered) {
  StartHandler();
  OccupyWorker();
  // The request for wanted.gif is answered with other.gif's name.
  server_.Script(test::ReplyWith(FileReply("other.gif", "wrong")));
  FakeSubscriber wants("page1", "wanted.gif");
  FakeSubscriber other("page2", "other.gif");
  ASSERT_TRUE(handler_.AddSubscriber(&wants));
  ASSERT_TRUE(handler_.AddSubscriber(&other));

  // Requests go out in order, so once other.gif is served the mismatched reply to wanted.gif has
  // already been dealt with.
  ASSERT_TRUE(other.WaitServed());
  handler_.Stop();
  EXPECT_EQ(RequestedNames(), (std::vector<std::string>{"busy", "wanted.gif", "other.gif"}));
  EXPECT_TRUE(wants.Received().empty());
  EXPECT_EQ(other.Received(), std::vector<std::string>{BytesOf("other.gif")})
      << "served by its own request's reply only";
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"gf_busy", "gf_other.gif"}));
  Message cached;
  ASSERT_TRUE(LoadMessage(&cached, folder_.folder(), "other.gif", kFileCachePrefix));
  EXPECT_EQ(std::string(cached.blob1.begin(), cached.blob1.end()), BytesOf("other.gif"));
}

TEST_F(FileHandlerTest, RemoveSubscriberTakesOffEveryWaiterOfThatPlaceOnly) {
  StartHandler();
  OccupyWorker();
  FakeSubscriber p1("P", "a.gif");
  FakeSubscriber p2("P", "b.gif");
  FakeSubscriber q1("Q", "a.gif");
  FakeSubscriber p_other_object("P", "c.gif");
  ASSERT_TRUE(handler_.AddSubscriber(&p1));
  ASSERT_TRUE(handler_.AddSubscriber(&p2));
  ASSERT_TRUE(handler_.AddSubscriber(&q1));
  // The four are busy_, p1, p2 and q1; removing place "P" leaves busy_ and q1.
  EXPECT_EQ(handler_.WaitingCountForTesting(), 4u);

  handler_.RemoveSubscriber(&p_other_object);  // not listed itself: its place counts
  EXPECT_EQ(handler_.WaitingCountForTesting(), 2u);
  // q1 is served by the request that p1 queued: its own was refused as a duplicate of a.gif, and
  // removing p1 left the queued one in place.
  ASSERT_TRUE(q1.WaitServed());
  // A reply that nobody waits for is still cached.
  const std::vector<std::string> all{"gf_a.gif", "gf_b.gif", "gf_busy"};
  ASSERT_TRUE(WaitUntil([&] { return folder_.Names() == all; }));
  handler_.Stop();
  EXPECT_TRUE(p1.Received().empty());
  EXPECT_TRUE(p2.Received().empty());
}

TEST_F(FileHandlerTest, ContentNameThatIsNotAPlainFileNameIsServedButNeverCached) {
  StartHandler();
  // Built with the platform's own separator, so that the name is a real path to the parent folder
  // wherever the test runs. StoredFilePath gives an empty path for it, and HandleReply delivers
  // without looking at the result of saving.
  const std::string name = std::string("..") + platform::kPathSeparator + "escape.gif";
  FakeSubscriber subscriber("page1", name);
  ASSERT_TRUE(handler_.AddSubscriber(&subscriber));

  ASSERT_TRUE(subscriber.WaitServed());
  EXPECT_EQ(subscriber.Received(), std::vector<std::string>{BytesOf(name)});
  EXPECT_TRUE(folder_.Names().empty());
}

// The subscriber is listed before the request is posted, so a refused post does not take it off
// again. Null is turned away before the list is touched, and Stop must also work on a handler that
// was never started.
TEST_F(FileHandlerTest, AddSubscriberBeforeStartQueuesNothingButTheSubscriberWaits) {
  handler_.SetFolder(folder_.folder());
  FakeSubscriber subscriber("page1", "banner.gif");
  EXPECT_TRUE(handler_.AddSubscriber(&subscriber)) << "a cache miss is true, posted or not";
  EXPECT_EQ(handler_.WaitingCountForTesting(), 1u);
  EXPECT_FALSE(handler_.AddSubscriber(nullptr));
  EXPECT_EQ(handler_.QueuedRequestCountForTesting(), 0u);
  handler_.Stop();
  EXPECT_EQ(handler_.WaitingCountForTesting(), 0u) << "Stop empties the list";
}

}  // namespace
}  // namespace ADE
