// The unique-parameter queries.
#ifndef ROWPIPE_UNIQUE_QUERIES_H
#define ROWPIPE_UNIQUE_QUERIES_H

namespace rowpipe {

// The smallest share (row count divided by the fixed allocation, or else by
// unique_vuser_count) over the unique parameters that are not "Once", with
// the name (IS_PIPE_PARAM_NAME_SIZE bytes) and row count of the last of them.
// Returns 2147483647 when none qualifies, 0 when the test information is not
// available. Throws std::bad_alloc when memory runs out.
int compute_unique_iterations(const char *script_file, const char *config_file, char *param_name, int *row_count);

}  // namespace rowpipe

#endif
