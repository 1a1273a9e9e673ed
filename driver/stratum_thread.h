#pragma once
// The Stratum thread: keeps the connection (connect, subscribe, authorize,
// retry), reads every line, turns new jobs into the shared work, stops the
// scans for a new block or a lost connection, and counts share verdicts.

// Thread body; arg is the thread's own thread_slot. It waits on its queue
// for the server URL.
void *stratum_thread(void *arg);

// Seconds without any input after which the connection counts as lost;
// tests shorten it.
extern int stratum_idle_wait;

// A line that is no server method, taken as the reply to a "mining.submit"
// when it has a non-null id and a result: the verdict goes to share_result.
// Returns false when the line is not JSON.
bool take_share_verdict(const char *line);
