#pragma once
// Share submission and the verdict line.

#include <curl/curl.h>

#include "pool/state.h"

// Submits one solved share on the work-I/O thread's handle, to the server
// its work came from: over Stratum for Stratum work, else as a getwork call.
// True when the share is done with (sent, judged, or dropped as stale),
// false when it is to be tried again; it may be called again on the same
// record.
bool submit_upstream_work(CURL *curl, const work_item *work);

// Counts a verdict and logs the "accepted: ..." line; reason may be nullptr.
void share_result(int accepted, const char *reason);

