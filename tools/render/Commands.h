#pragma once

// The commands of merrow-render, one function each. `run` (Main.cpp) parses
// the command line and hands it to one of them; each returns the exit status.

#include "Cli.h"
#include "Settings.h"

#include <vector>

namespace merrow::cli
{
// --list-parameters: every parameter, its bind, its default and its values.
int listCommand (const Settings& settings);

// --write-demo FILE: the demonstration programme, unprocessed.
int writeDemoCommand (const Options& o);

// --out-dir DIR FILE...: every file rendered by a worker of its own.
int batchCommand (const Options& o, int argc, char** argv);

// --measure FILE...: loudness and peaks, no audio written.
int measureCommand (const Options& o);

// --merge-reports REPORT...: the album figures of several reports.
int mergeCommand (const Options& o);

// INPUT OUTPUT, or --demo OUTPUT: one render.
int renderCommand (const Options& o, Settings& settings, const std::vector<Assignment>& assignments);

// One file of a batch (--batch-item): a render that tells the batch what it did.
int workerCommand (const Options& o, Settings& settings, const std::vector<Assignment>& assignments);

// --assist-only INPUT|--demo: ASSIST's result as --set lines or a state file.
int assistOnlyCommand (const Options& o, Settings& settings, const std::vector<Assignment>& assignments);

// --plot FILE.svg and/or --save-state FILE without audio: the settings alone.
int settingsOnlyCommand (const Options& o, Settings& settings, const std::vector<Assignment>& assignments);
} // namespace merrow::cli
