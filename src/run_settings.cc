// Run-time settings: number reading, the settings lookups, and the iteration
// estimates from a duration and the pacing.
#include "run_settings.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "is_pipe.h"
#include "joined_path.h"
#include "scriptsvc.h"
#include "sizes.h"
#include "test_info.h"

namespace rowpipe {

// By hand rather than strtol: strtol's range is that of long (32 or 64 bits
// by platform) and it follows the C locale; this reads the same everywhere.
int read_number(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value < limit) value = value * 10 + (*p - '0');
    }
    return saturate(negative ? -value : value);
}

int read_setting_whole(const char *path, const char *section, const char *key, const char *default_value,
                       std::string &value) {
    std::vector<char> buffer(kPathSize);
    for (;;) {
        buffer[0] = '\0';
        const int size = static_cast<int>(buffer.size());
        const int result = tsvc_get_usr_param(path, section, key, default_value, buffer.data(), size);
        // A value that fills the buffer may have been cut: read it again wider.
        if (result < size - 1 || buffer.size() > std::size_t{std::numeric_limits<int>::max()} / 2) {
            value.assign(buffer.data());
            return result;
        }
        buffer.resize(buffer.size() * 2);
    }
}

SettingsCall::SettingsCall() { tsvc_begin_call(); }
SettingsCall::~SettingsCall() { tsvc_end_call(); }

std::string parameter_file_path(const char *script_file) {
    std::string value;
    read_setting_whole(script_file, "General", "ParameterFile", "", value);
    return osglue::join_to_directory_of(script_file, value);
}

namespace {

// "parameter:" and a name of at most 99 bytes always fit. Built by hand: it
// is made for every settings read of every parameter of every request.
struct SectionName {
    static constexpr std::string_view kPrefix = "parameter:";
    char text[kPathSize];
    explicit SectionName(const char *name) {
        const std::size_t length = strnlen(name, PARAM_NAME_SIZE - 1);
        std::memcpy(text, kPrefix.data(), kPrefix.size());
        std::memcpy(text + kPrefix.size(), name, length);
        text[kPrefix.size() + length] = '\0';
    }
};

int read_value(const char *path, const char *section, const char *key, const char *default_value, char *buffer,
               std::size_t size) {
    buffer[0] = '\0';
    return tsvc_get_usr_param(path, section, key, default_value, buffer, static_cast<int>(size));
}

bool is_word(const char *value, const char *word) { return std::strcmp(value, word) == 0; }

// The pacing vocabulary of one settings source.
struct PacingWords {
    const char *section;
    const char *pace_key;
    const char *asap;
    const char *fixed_word;
    const char *fixed_key;
    const char *random_word;
    const char *random_min_key;
    const char *random_max_key;
    bool random_rounds_up;
};

constexpr PacingWords kConfigPacing{"Iterations",       "IterationPace", "IterationASAP",
                                    "IterationMinWait", "StartEvery",    "IterationRandomWait",
                                    "RandomMin",        "RandomMax",     false};
constexpr PacingWords kRunLogicPacing{
    "RunLogicRunRoot",       "RunLogicPaceType",      "Asap", "Const", "RunLogicPaceConstTime", "Random",
    "RunLogicRandomPaceMin", "RunLogicRandomPaceMax", true};

int estimate_iterations(const char *file, const PacingWords &words, int *iterations, int duration) {
    char value[kNumberSize];
    // Both sources default to the config file's word, which matches nothing
    // in the run-logic vocabulary and so reads as no pace there too.
    read_value(file, words.section, words.pace_key, "IterationASAP", value, sizeof value);
    if (!is_word(value, words.asap)) {
        if (int pace = read_number(value); pace > 0) {
            *iterations = ceiling_quotient(duration, pace);
            return IS_PIPE_OK;
        }
    }
    if (is_word(value, words.fixed_word)) {
        read_value(file, words.section, words.fixed_key, "", value, sizeof value);
        const int pace = read_number(value);
        if (pace <= 0) return IS_PIPE_NO_PACING;
        *iterations = ceiling_quotient(duration, pace);
        return IS_PIPE_OK;
    }
    if (is_word(value, words.random_word)) {
        read_value(file, words.section, words.random_min_key, "", value, sizeof value);
        const int min = read_number(value);
        read_value(file, words.section, words.random_max_key, "", value, sizeof value);
        const int mean = weighted_mean(min, read_number(value));
        if (mean == 0) return IS_PIPE_NO_PACING;
        *iterations = words.random_rounds_up ? ceiling_quotient(duration, mean) : sat_div(duration, mean);
        return IS_PIPE_OK;
    }
    return IS_PIPE_NO_PACING;
}

}  // namespace

int param_not_once(const char *param_file, const char *name) {
    char value[kPathSize];
    read_value(param_file, SectionName(name).text, "GenerateNewVal", "", value, sizeof value);
    return std::strcmp(value, "Once");
}

int get_run_logic_path(const char *config_file, std::string &run_logic_path) {
    run_logic_path.clear();
    std::string value;
    const int result = read_setting_whole(config_file, "General", "DefaultRunLogic", "", value);
    if (result > 0) {
        run_logic_path = osglue::join_to_directory_of(config_file, value);
    }
    return result;
}

int get_param_int(const char *param_file, const char *name, int *value, const char *key) {
    char text[kPathSize];
    const int result = read_value(param_file, SectionName(name).text, key, "", text, sizeof text);
    if (result != 0) *value = read_number(text);
    return result > 0 ? 1 : 0;
}

int get_param_text(const char *param_file, const char *name, char *value, int size, const char *key) {
    if (!param_file || !name || !value || !key) return 0;
    const SectionName section(name);
    if (size >= 1) value[0] = '\0';
    return tsvc_get_usr_param(param_file, section.text, key, "", value, size) > 0 ? 1 : 0;
}

int estimate_iterations_from_settings(const char *config_file, int *iterations, int duration) {
    return estimate_iterations(config_file, kConfigPacing, iterations, duration);
}

int estimate_iterations_from_run_logic(const char *run_logic_file, int *iterations, int duration) {
    return estimate_iterations(run_logic_file, kRunLogicPacing, iterations, duration);
}

}  // namespace rowpipe
