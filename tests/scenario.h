// Scenario files for the tests.
#ifndef ROWPIPE_TEST_SCENARIO_H
#define ROWPIPE_TEST_SCENARIO_H

#include <string>

namespace scenario {

// Data file text: a header line and rows "1".."count".
std::string data_rows(int count);

}  // namespace scenario

#endif
