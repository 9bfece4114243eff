/*
 * Starts a thread on a one-megabyte anonymous stack mapping of its own. Join waits for the thread
 * and then unmaps that stack. Detach forgets the mapping and leaves it mapped.
 */
#include "platform/threads/OwnStackThread.h"

#include <sys/mman.h>

#include <cerrno>

namespace plat {

int OwnStackThread::Start(void* (*body)(void*), void* arg)
{
    constexpr size_t kStack = size_t(1) << 20;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return errno;
    pthread_attr_t attr;
    int error = ::pthread_attr_init(&attr);
    if (error == 0) {
        error = ::pthread_attr_setstack(&attr, stack, kStack);
        if (error == 0)
            error = ::pthread_create(&m_id, &attr, body, arg);
        ::pthread_attr_destroy(&attr);
    }
    if (error != 0) {
        ::munmap(stack, kStack);
        return error;
    }
    // m_stack is set only after creation succeeds, so Joinable stays false after any failed start.
    m_stack = stack;
    m_size = kStack;
    return 0;
}

void OwnStackThread::Join()
{
    ::pthread_join(m_id, nullptr);
    ::munmap(m_stack, m_size);
    m_stack = nullptr;
}

void OwnStackThread::Detach()
{
    ::pthread_detach(m_id);
    m_stack = nullptr;
}

}  // namespace plat
