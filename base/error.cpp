/*
 * Builds error chains from immutable nodes shared by reference count: each holds its finished
 * text, so copying an Error or taking its cause copies only a pointer.
 */
#include "base/error.h"

#include <cstring>

namespace base {

Error Error::New(std::string text) { return Error(std::make_shared<const Node>(Node{std::move(text), nullptr})); }

Error Error::Wrap(std::string before, const Error& cause, const std::string& after) {
  std::string text = std::move(before);
  text += cause.Text();
  text += after;
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_}));
}

const std::string& Error::Text() const {
  // Text returns a reference, so an empty Error needs a string that outlives the call.
  static const std::string none;
  return node_ ? node_->text : none;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);  // GNU variant: returns the message
}

}  // namespace base
