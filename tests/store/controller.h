// A controller process of a test's own: a child that loads the library and
// runs the commands it is sent, one at a time, so that several controllers
// with their own library state meet at one store.
#ifndef ROWPIPE_TEST_CONTROLLER_H
#define ROWPIPE_TEST_CONTROLLER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace store_test {

struct Answer {
    int code = 0;
    std::string text;  // the output of a request, the error text of "error"
};

class Controller {
public:
    // env: ROWPIPE_CURSOR_STORE in the child ("" leaves it unset); more:
    // other variables set in the child.
    explicit Controller(const std::string &store_config,
                        const std::vector<std::pair<std::string, std::string>> &more = {});
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    Answer init(int flags = 0);
    Answer close();
    Answer reset();
    Answer users(int iterations);  // IS_PIPE_set_user_iterations
    Answer get(const std::string &scope, const std::string &script, const std::string &config);
    std::string error_text(int code);
    // Whether the store's plug-in is mapped into the child.
    bool plugin_loaded();
    // Sets a variable in the child (no blanks in either text), e.g. another
    // ROWPIPE_CURSOR_STORE for its next IS_PIPE_init.
    bool set_env(const std::string &name, const std::string &value);

private:
    Answer send(const std::string &line);
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

// A range handed out: [first, last] for a parameter in a scope.
struct Range {
    std::string name;
    long long first, last;
};
std::vector<Range> ranges_of(const std::string &output);

}  // namespace store_test

#endif
