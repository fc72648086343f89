// The library's result codes, each named once with its value and its
// built-in text. The interface header defines the codes for callers; the
// library checks that those definitions agree with this list, and the
// built-in texts, the rowpipe command's names and the catalog test's
// expected set are all made from it.
//
// ROWPIPE_RESULT_CODES(X) calls X(name, value, text) once per code, in
// ascending order. Only the out-of-rows text takes the one argument, "%s",
// the name of the parameter that last ran out of rows.
//
// Stands alone (no includes), so that any part of the tree can take it.
#ifndef ROWPIPE_RESULT_CODE_LIST_H
#define ROWPIPE_RESULT_CODE_LIST_H

// clang-format off
#define ROWPIPE_RESULT_CODES(X)                                                                                      \
    X(IS_PIPE_OK, 4000, "the request succeeded")                                                                     \
    X(IS_PIPE_NO_RUN_LOGIC, 4001,                                                                                    \
      "the run-time settings name no run-logic file, so the iterations that the unique data sustains cannot be "     \
      "worked out")                                                                                                  \
    X(IS_PIPE_OPEN_FAILED, 4002, "a table of the library cannot be opened; the library stays closed")               \
    X(IS_PIPE_NO_MEMORY, 4003, "memory ran short; a parameter without a row cursor got no rows")                    \
    X(IS_PIPE_BAD_ARGUMENT, 4004,                                                                                    \
      "a required argument is missing or unusable (a missing text or buffer, a vuser count or duration of 0, a "     \
      "parameter without description or with a negative block, or no vuser count recorded for per-vuser-count "     \
      "planning)")                                                                                                   \
    X(IS_PIPE_OUT_OF_ROWS, 4005,                                                                                     \
      "parameter \"%s\" has no rows left: its data file is used up, or its rows would be numbered past 2147483646")  \
    X(IS_PIPE_NOT_OPEN, 4006, "the library is not open")                                                            \
    X(IS_PIPE_SERVICE_WARNING_1, 4007,                                                                               \
      "every unique parameter got its rows, but a data file could not be read: its row count is unknown and its "    \
      "rows are not limited")                                                                                        \
    X(IS_PIPE_SERVICE_WARNING_2, 4008,                                                                               \
      "parameter sections with unusable settings were left out and got no rows; every other unique parameter got "   \
      "its rows")                                                                                                    \
    X(IS_PIPE_TEST_INFO_FAILED, 4009, "the script's parameters could not be read")                                  \
    X(IS_PIPE_ALREADY_OPEN, 4010, "the library is already open; nothing was changed")                               \
    X(IS_PIPE_SERVICE_FAILED, 4011, "the script service could not be started, or the library is not open")          \
    X(IS_PIPE_NO_PACING, 4013, "a duration was given, but the pacing gives no pace to work out the iterations")
// clang-format on

#endif
