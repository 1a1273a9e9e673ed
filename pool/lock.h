#pragma once
// Scoped hold of a threads-library mutex.

#include <pthread.h>

class mutex_hold {
public:
    explicit mutex_hold(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
    ~mutex_hold() { pthread_mutex_unlock(&m_); }
    mutex_hold(const mutex_hold &) = delete;
    mutex_hold &operator=(const mutex_hold &) = delete;

private:
    pthread_mutex_t &m_;
};
