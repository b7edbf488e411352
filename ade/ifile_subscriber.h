// ADE::IFileSubscriber: what the file handler knows of one waiting banner:
// the content (banner file) it waits for, the place it serves, and where the
// file's bytes go.
#ifndef QUIBEX_ADE_IFILE_SUBSCRIBER_H_
#define QUIBEX_ADE_IFILE_SUBSCRIBER_H_

#include <string>

namespace ADE {

// The file handler lists subscribers but never owns or deletes them; the
// destructor is protected so that nobody deletes one through this interface.
// The file handler calls RequestDownload and CompleteDownload with its
// subscriber lock held (from its worker thread), or on the caller's thread
// of AddSubscriber for a cached file: neither may call back into the file
// handler.
class IFileSubscriber {
 public:
  // The file is about to be delivered or fetched: true to go on.
  virtual bool RequestDownload() = 0;
  // The file's bytes, lent for the duration of the call.
  virtual void CompleteDownload(const void* data, int length) = 0;
  // Both stay valid and unchanged while the subscriber is listed.
  virtual const std::string& GetContentName() const = 0;
  virtual const std::string& GetPlaceId() const = 0;

 protected:
  ~IFileSubscriber() = default;
};

}  // namespace ADE

#endif  // QUIBEX_ADE_IFILE_SUBSCRIBER_H_
