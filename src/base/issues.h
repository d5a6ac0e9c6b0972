// What went wrong in a call of the product path, and where: the one typed
// outcome every product routine reports through. The R glue (rcall.h's
// productEntry, r/issues.cpp) turns it into R's conditions in one place.
#ifndef QUADRIX_BASE_ISSUES_H
#define QUADRIX_BASE_ISSUES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A fault or a warning, with where it happened: the file (as the caller
// named it), the record (1-based; 0 for none) and the field (empty for
// none), and for a count at fault what the file should hold and what it
// holds (the bytes of a record cut short, the records of a table; -1 for
// none). `cls` is the class of the condition raised for it
// ("quadrix_file_error", "quadrix_write_error", "quadrix_file_warning", ...),
// in front of quadrix_error or quadrix_warning. Messages come from the
// table of texts (base/messages.h), name the file by its base name and say
// what to do.
struct Issue {
  bool warning = false;
  std::string cls;
  std::string message;
  std::string file;
  int64_t record = 0;
  std::string field;
  double expected = -1;
  double found = -1;
};

// The issues of one call: any number of warnings and at most one fault,
// which ends the call.
class Issues {
 public:
  void warn(const char* cls, std::string message, const std::string& file, int64_t record = 0,
            const std::string& field = std::string(), double expected = -1, double found = -1) {
    list_.push_back(Issue{true, cls, std::move(message), file, record, field, expected, found});
  }
  // The first fault ends the call; later ones follow from it and are dropped.
  void fail(const char* cls, std::string message, const std::string& file, int64_t record = 0,
            const std::string& field = std::string(), double expected = -1, double found = -1) {
    if (failed()) return;
    fault_ = static_cast<long>(list_.size());
    list_.push_back(Issue{false, cls, std::move(message), file, record, field, expected, found});
  }
  bool failed() const { return fault_ >= 0; }
  const Issue& fault() const { return list_[static_cast<size_t>(fault_)]; }
  const std::vector<Issue>& all() const { return list_; }

 private:
  std::vector<Issue> list_;
  long fault_ = -1;
};

#endif
