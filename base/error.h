// The one error type of korvo-ws and the one way to return a value with it.
//
// Every fallible operation returns an Error (empty when all went well) or a
// Result<T>, read with a structured binding:
//   auto [rows, err] = db.QueryAssociativeArray(query);
//   if (err) ...
// Nothing is thrown across a module's interface.
#ifndef BASE_ERROR_H_
#define BASE_ERROR_H_

#include <string>
#include <utility>

namespace base {

// An error's text, worded by whoever found the fault (libpq, the server, the
// operating system or our own code) and passed on unchanged. A
// default-constructed Error means success.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}
  // sqlstate: the server's five-character SQLSTATE code, for an error that
  // came from PostgreSQL with one.
  Error(std::string text, std::string sqlstate)
      : failed_(true), text_(std::move(text)), sqlstate_(std::move(sqlstate)) {}

  // True when this holds an error.
  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }
  // "" when the error did not come from the server (e.g. no connection).
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  bool failed_ = false;
  std::string text_;
  std::string sqlstate_;
};

// A value together with the error of the operation that made it. An
// aggregate, so that `auto [value, err] = f();` and `return {value, err};`
// work. The value starts value-initialised (0, false, empty); when error is
// set it holds what the operation documents for the failure case.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error error;
};

}  // namespace base

#endif  // BASE_ERROR_H_
