/*
 * Builds data file text in memory; a count below 1 leaves the header alone.
 */
#include "scenario.h"

#include <string>

namespace scenario {

std::string data_rows(int count) {
    std::string text = "value\n";
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
    return text;
}

}  // namespace scenario
