/*
 * Implements a counting semaphore built on a mutex and a condition variable, plus a per-process
 * table that gives semaphores names. CreateSemaphoreHandle checks the counts first. It builds an
 * empty-named semaphore directly and passes any other name to the single Registry. The Registry
 * hands out shared_ptrs that point at the semaphore inside an Entry, and its table holds only weak
 * pointers. When the last handle goes, the Entry's destructor asks the Registry to drop the name,
 * and the Entry's own reference keeps the Registry alive until then.
 */
#include "platform/NamedSemaphore.h"

#include <unordered_map>

namespace plat {

// The predicate is rechecked after every wake, so a spurious wake, or a unit taken first by
// another waiter, sends the thread back to waiting. On time-out, wait_for returns the predicate's
// final value.
bool CountingSemaphore::Wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return count_ > 0; };
    if (!timeout) {
        available_.wait(lock, ready);
    } else if (!available_.wait_for(lock, *timeout, ready)) {
        return false;
    }
    --count_;
    return true;
}

int32_t CountingSemaphore::Release(int32_t count) {
    int32_t previous;
    {
        std::lock_guard lock(mutex_);
        // Comparing against maximum_ - count_ keeps count_ + count from overflowing. With maximum
        // 5 and count_ 3, Release(2) returns 3 and leaves 5, while Release(3) returns -1.
        if (count <= 0 || count > maximum_ - count_) return -1;
        previous = count_;
        count_ += count;
    }
    // Waiters are woken after the lock is dropped. For several units all waiters wake, and any
    // that find count_ at zero wait again.
    if (count == 1) {
        available_.notify_one();
    } else {
        available_.notify_all();
    }
    return previous;
}

int32_t CountingSemaphore::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

namespace {

class Registry;

// A named semaphore together with what it needs to give its name back.
struct Entry {
    Entry(std::shared_ptr<Registry> owner, std::string key, int32_t initial, int32_t maximum)
        : semaphore(initial, maximum), registry(std::move(owner)), name(std::move(key)) {}
    ~Entry();

    CountingSemaphore semaphore;
    std::shared_ptr<Registry> registry;
    std::string name;
};

// The names in use. Every handle keeps the registry alive, so the last handle
// may go away even during the process's own shutdown.
class Registry : public std::enable_shared_from_this<Registry> {
public:
    static std::shared_ptr<Registry> Instance() {
        static const std::shared_ptr<Registry> instance = std::make_shared<Registry>();
        return instance;
    }

    SemaphoreHandle Create(const std::string& name, int32_t initial, int32_t maximum, bool* existed) {
        std::lock_guard lock(mutex_);
        // A live semaphore of that name wins and the given counts are ignored. *existed is only
        // set to true here; the caller has already reset it to false.
        if (SemaphoreHandle found = FindLocked(name)) {
            // Attaching keeps the existing counts.
            if (existed) *existed = true;
            return found;
        }
        auto entry = std::make_shared<Entry>(shared_from_this(), name, initial, maximum);
        // The handle shares ownership of the whole Entry but points at its semaphore, so the Entry
        // and its Forget call last as long as any handle does.
        SemaphoreHandle handle(entry, &entry->semaphore);
        names_[name] = handle;
        return handle;
    }

    SemaphoreHandle Open(const std::string& name) {
        std::lock_guard lock(mutex_);
        return FindLocked(name);
    }

    void Forget(const std::string& name) {
        std::lock_guard lock(mutex_);
        const auto it = names_.find(name);
        // The name may already belong to a newer semaphore, made after this one expired.
        if (it != names_.end() && it->second.expired()) names_.erase(it);
    }

private:
    SemaphoreHandle FindLocked(const std::string& name) {
        const auto it = names_.find(name);
        // An expired weak pointer locks to null, so a name whose last handle is being destroyed
        // counts as absent.
        return it == names_.end() ? nullptr : it->second.lock();
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<CountingSemaphore>> names_;
};

Entry::~Entry() {
    registry->Forget(name);
}

bool ValidCounts(int32_t initial, int32_t maximum) {
    return maximum > 0 && initial >= 0 && initial <= maximum;
}

}  // namespace

SemaphoreHandle CreateSemaphoreHandle(const std::string& name, int32_t initial, int32_t maximum,
                                      bool* existed) {
    if (existed) *existed = false;
    // The counts are checked even when the name would attach to an existing semaphore, so invalid
    // counts return null in that case too.
    if (!ValidCounts(initial, maximum)) return nullptr;
    if (name.empty()) return std::make_shared<CountingSemaphore>(initial, maximum);
    return Registry::Instance()->Create(name, initial, maximum, existed);
}

SemaphoreHandle OpenSemaphoreHandle(const std::string& name) {
    if (name.empty()) return nullptr;
    return Registry::Instance()->Open(name);
}

}  // namespace plat
