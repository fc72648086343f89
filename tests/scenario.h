// Scenario files for the tests: a temporary directory and settings files
// written into it.
#ifndef ROWPIPE_TEST_SCENARIO_H
#define ROWPIPE_TEST_SCENARIO_H

#include <string>

namespace scenario {

// A fresh directory, removed with everything in it when the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    // Writes text to the file at relative path name (directories made as
    // needed) and answers its full path.
    std::string write(const std::string &name, const std::string &text) const;
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Data file text: a header line and rows "1".."count".
std::string data_rows(int count);

}  // namespace scenario

#endif
