#pragma once
// Errors as values: an empty Error means success; a set one carries a message
// and, optionally, the error it wraps. Each level adds its context in front.

#include <memory>
#include <string>

namespace base {

class Error {
 public:
  Error() = default;

  // A new error with the given text and no cause.
  static Error New(std::string text);

  // An error whose text is `before`, the cause's text, then `after`
  // (the cause stands where a message pattern would say %w).
  static Error Wrap(std::string before, const Error& cause, const std::string& after = "");

  explicit operator bool() const { return node_ != nullptr; }

  // The full text, causes included; empty when there is no error.
  const std::string& Text() const;

  // The wrapped error, or an empty Error when there is none.
  Error Cause() const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// The text of an OS error number, as the C library words it.
std::string ErrnoText(int err);

}  // namespace base
