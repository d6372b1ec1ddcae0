#pragma once
// The suite's parts. Each verify_* function compares the real paths with the literal ones on
// the benchmark scenes before anything is timed and records each comparison in the report's
// context ("check ..." = "identical" or "different"). A ratio between two paths that compute
// different things means nothing, so a run with a difference ends with a failing status and
// scripts/bench reports it as failed.

namespace bv::bench {

void verify_scene_paths();
void register_scene_benchmarks();

void verify_export_paths();
void register_export_benchmarks();

void verify_format_paths();
void register_format_benchmarks();

/// Forks the small process that starts the exporter runs; call it first, while the suite is
/// still small. stop_exporter_launcher ends it.
void start_exporter_launcher();
void stop_exporter_launcher();

/// min(cores, 8): the job count the exporter's parallel run uses.
int exporter_parallel_jobs();
void register_exporter_benchmarks();
/// Chooses where the exporter writes (tmpfs when it has room, else disk) and records it in
/// the report's context; remove_exporter_output deletes that directory again.
void describe_exporter_output();
void remove_exporter_output();

/// Records the outcome of one comparison in the report's context and on standard error.
void record_check(const char* what, const char* label, bool same);

/// How many recorded comparisons found a difference.
int differing_checks();

} // namespace bv::bench
