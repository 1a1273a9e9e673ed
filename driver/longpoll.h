#pragma once
// The long-poll thread: keeps one long poll outstanding once a getwork
// reply has named a long-poll path, and installs each new block's work.

// Thread body; arg is the thread's own thread_slot.
void *longpoll_thread(void *arg);

// The long-poll URL for a path text: the text itself when it holds "://",
// else base joined to it with exactly one "/" (only one leading "/" of the
// text is dropped). A new text, or nullptr when out of memory.
char *longpoll_url(const char *base, const char *path);
