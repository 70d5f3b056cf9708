#pragma once

#include <memory>
#include <utility>

// Owns one of the program's single windows or stores and keeps its global name (recordStore, tableWindow, ...) pointing
// at it for exactly as long as it lives.
template<class T>
class GlobalInstance
{
public:
    explicit GlobalInstance(T *&global)
        : m_global(global)
    {
    }
    ~GlobalInstance() { reset(); }
    GlobalInstance(const GlobalInstance &) = delete;
    GlobalInstance &operator=(const GlobalInstance &) = delete;

    template<class... Args>
    T *create(Args &&...args)
    {
        reset();
        m_object = std::make_unique<T>(std::forward<Args>(args)...);
        m_global = m_object.get();
        return m_global;
    }

    void reset()
    {
        // A test may have pointed the name elsewhere meanwhile; that stays.
        if (m_global == m_object.get())
            m_global = nullptr;
        m_object.reset();
    }

    explicit operator bool() const { return m_object != nullptr; }
    T *get() const { return m_object.get(); }
    T *operator->() const { return m_object.get(); }
    T &operator*() const { return *m_object; }

private:
    T *&m_global;
    std::unique_ptr<T> m_object;
};
