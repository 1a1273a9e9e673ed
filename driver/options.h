#pragma once
// Command line and configuration file. Every option goes through parse_arg,
// which ends the program itself for help, version and every bad value.

#include <getopt.h>

extern const char short_options[];
extern const struct option options[];  // 22 entries, then an end marker

// Step 1 of start-up: the text settings that cannot be static.
void init_default_settings();

// Steps 2 to 4 of start-up: the options of argv, the non-option check, then
// the configuration file's members. May be run more than once in a process.
void parse_cmdline(int argc, char *argv[]);

void parse_arg(int key, const char *arg);
[[noreturn]] void show_usage_and_exit(int status);
void apply_config_file();
