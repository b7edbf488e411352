// AdServer::RequestWorkers: the threads that take the requests which may
// wait, so that no event-loop thread ever does: reports (the request
// handler returns only once the record is committed or failed) and banner
// files not yet kept in memory (read from the folder). `done` gets the
// outcome on the worker's thread and hands it back to the loop that owns
// the connection. One worker at a time takes every report waiting and
// hands them to the store together (one transaction, one disk flush); the
// reports that arrive meanwhile go together in the next commit.
//
// Thread safety: Submit from any thread; Start and Stop from one thread, not
// overlapping each other. `done` must not block and must not call Stop.
//
// Ownership: owns its threads and the jobs queued; borrows the handler,
// which must outlive it.
#ifndef QUIBEX_SERVER_REQUEST_WORKERS_H_
#define QUIBEX_SERVER_REQUEST_WORKERS_H_

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "platform/mutex.h"
#include "server/core/request_handler.h"

namespace AdServer {

class RequestWorkers {
 public:
  using Done = std::function<void(Outcome outcome)>;

  RequestWorkers(const RequestHandler* handler, int threads);
  // Stops first.
  ~RequestWorkers();
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  // False when a thread cannot be started (those started are stopped).
  bool Start();
  // Queues `request`, parsed from `bytes`, received from `peer`. After Stop
  // has begun, the request is still handled, on the calling thread.
  void Submit(ADE::Message request, std::string bytes, std::string peer, Done done);
  // Handles every request queued, then joins the threads.
  void Stop();

 private:
  struct Job {
    ADE::Message request;
    std::string bytes;
    std::string peer;
    Done done;
  };

  // The most reports handed to the store at once.
  static constexpr std::size_t kMostReportsAtOnce = 512;

  void Run();
  void Handle(Job* job) const;
  void HandleReports(std::vector<Job>* jobs) const;

  const RequestHandler* const handler_;
  const int thread_count_;
  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::deque<Job> jobs_ GUARDED_BY(mutex_);     // other than reports
  std::deque<Job> reports_ GUARDED_BY(mutex_);  // waiting for a commit
  bool committing_ GUARDED_BY(mutex_) = false;  // a worker has reports at the store
  bool running_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_REQUEST_WORKERS_H_
