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

// What kind of failure an error is, for callers that act on it: they branch
// on the code, never on the text. Whoever makes the error sets the most
// specific code that applies.
enum class Code {
  kOk = 0,       // no error
  kUnknown,      // none of the others applies (the default)
  kInvalid,      // the request cannot be done as asked: bad input or state
  kNotFound,     // what was named is not there
  kConflict,     // clashes with what is there (e.g. a unique violation)
  kBusy,         // refused for lack of room now; the same may work shortly
  kUnavailable,  // the peer (e.g. the database) cannot be reached
  kCancelled,    // stopped on purpose (a cancel, a time limit)
  kInternal,     // a fault of our own or of a library we use
};

// An error's code and text, the text worded by whoever found the fault
// (libpq, the server, the operating system or our own code) and passed on
// unchanged. A default-constructed Error means success.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text) : Error(Code::kUnknown, std::move(text)) {}
  // sqlstate: the server's five-character SQLSTATE code, for an error that
  // came from PostgreSQL with one.
  Error(std::string text, std::string sqlstate)
      : Error(Code::kUnknown, std::move(text), std::move(sqlstate)) {}
  Error(Code code, std::string text, std::string sqlstate = {})
      : code_(code == Code::kOk ? Code::kUnknown : code),
        text_(std::move(text)),
        sqlstate_(std::move(sqlstate)) {}

  // True when this holds an error.
  explicit operator bool() const { return code_ != Code::kOk; }
  bool ok() const { return code_ == Code::kOk; }
  // kOk exactly when ok().
  Code code() const { return code_; }
  const std::string& text() const { return text_; }
  // "" when the error did not come from the server (e.g. no connection).
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  Code code_ = Code::kOk;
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
