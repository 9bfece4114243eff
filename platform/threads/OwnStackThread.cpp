#include "platform/threads/OwnStackThread.h"

#include <sys/mman.h>

namespace plat {

bool OwnStackThread::Start(void* (*body)(void*), void* arg)
{
    constexpr size_t kStack = size_t(1) << 20;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    pthread_attr_t attr;
    bool started = ::pthread_attr_init(&attr) == 0;
    started = started && ::pthread_attr_setstack(&attr, stack, kStack) == 0 &&
              ::pthread_create(&m_id, &attr, body, arg) == 0;
    ::pthread_attr_destroy(&attr);
    if (!started) {
        ::munmap(stack, kStack);
        return false;
    }
    m_stack = stack;
    m_size = kStack;
    return true;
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
