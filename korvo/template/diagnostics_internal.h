// The template engine reports a template's faults only as lines it writes to
// std::cerr. EngineDiagnostics collects those lines, so that they can become
// the text of an error instead of stray unformatted lines on standard error.
#ifndef KORVO_TEMPLATE_DIAGNOSTICS_INTERNAL_H_
#define KORVO_TEMPLATE_DIAGNOSTICS_INTERNAL_H_

#include <string>
#include <vector>

namespace korvo::tpl {

// While an EngineDiagnostics lives, everything the constructing thread writes
// to std::cerr is collected here instead of being written out; other threads'
// output goes through unchanged. Lives on one thread; an inner one
// collects on its own until it ends.
class EngineDiagnostics {
 public:
  EngineDiagnostics();
  ~EngineDiagnostics();
  EngineDiagnostics(const EngineDiagnostics&) = delete;
  EngineDiagnostics& operator=(const EngineDiagnostics&) = delete;

  // The collected lines without their line breaks, blank lines left out.
  std::vector<std::string> Lines() const;

 private:
  std::string text_;
  std::string* previous_;
};

}  // namespace korvo::tpl

#endif  // KORVO_TEMPLATE_DIAGNOSTICS_INTERNAL_H_
