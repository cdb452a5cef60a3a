// Events, threads and waits, and the sim's own threads.
#include "state.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <span>
#include <vector>

namespace sim::detail {
namespace {

// Set by the threads that run_on_sim_thread and deliver_late_calls start, and never cleared, since
// those threads end once their work is done.
thread_local bool sim_thread = false;

// The lock must already be held. A handle found in the list shows its name even if closed or
// orphaned, so a live event and a null handle give "[event#1, null]".
std::string handle_list(std::span<const HANDLE> handles) {
    std::string out = "[";
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (i > 0) out += ", ";
        const State& s = state();
        auto it = std::find_if(s.kernel_objects.begin(), s.kernel_objects.end(),
                               [&](const auto& k) { return k.get() == handles[i]; });
        out += it != s.kernel_objects.end() ? (*it)->name : handles[i] ? "unknown" : "null";
    }
    return out + "]";
}

std::string timeout_text(DWORD milliseconds) {
    return milliseconds == INFINITE ? "INFINITE" : std::to_string(milliseconds);
}

// The state owns the object for the rest of the process, so the raw pointer, used as the HANDLE,
// never dangles. Names run "event#1", "event#2" and so on per label.
KernelObject* new_kernel_object(KernelObject::Kind kind, std::string_view label) {
    auto object = std::make_unique<KernelObject>();
    object->kind = kind;
    object->name = next_name(label);
    KernelObject* raw = object.get();
    state().kernel_objects.push_back(std::move(object));
    return raw;
}

// Takes the signal of an auto-reset event that ends a wait.
void consume(KernelObject* object) {
    if (object->kind == KernelObject::Kind::Event && !object->manual_reset) object->signaled = false;
}

// The wait itself, with the lock held by `lock` (a single level).
DWORD wait_locked(std::unique_lock<std::recursive_mutex>& lock, std::span<KernelObject* const> objects,
                  bool wait_all, DWORD milliseconds) {
    // The deadline is unused for INFINITE. Spurious wakeups simply loop back to the checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (wait_all) {
            if (std::all_of(objects.begin(), objects.end(), [](const KernelObject* k) { return k->signaled; })) {
                for (auto* k : objects) consume(k);
                return WAIT_OBJECT_0;
            }
        } else {
            // In wait-any mode the lowest signaled index wins: with objects 0 and 2 signaled it
            // returns WAIT_OBJECT_0 + 0 and takes only object 0's signal.
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (objects[i]->signaled) {
                    consume(objects[i]);
                    return WAIT_OBJECT_0 + static_cast<DWORD>(i);
                }
        }
        if (milliseconds == 0) return WAIT_TIMEOUT;
        if (milliseconds == INFINITE)
            state_changed().wait(lock);
        else if (state_changed().wait_until(lock, deadline) == std::cv_status::timeout &&
                 std::chrono::steady_clock::now() >= deadline)
            milliseconds = 0; // one last look
    }
}

DWORD wait_for(std::span<const HANDLE> handles, bool wait_all, DWORD milliseconds, std::string call,
               std::string args) {
    // A unique_lock, so the wait can release the mutex while blocked.
    std::unique_lock lock(state_mutex());
    std::vector<KernelObject*> objects;
    DWORD result = WAIT_FAILED;
    bool valid = !handles.empty() && handles.size() <= MAXIMUM_WAIT_OBJECTS;
    // Every handle is looked up even after one fails, so each bad handle gets its own fault;
    // orphaned handles come back null silently.
    for (HANDLE h : handles) {
        KernelObject* object = kernel_object(h, call);
        valid = valid && object;
        objects.push_back(object);
    }
    if (valid) result = wait_locked(lock, objects, wait_all, milliseconds);
    else thread_last_error() = ERROR_INVALID_HANDLE;
    // Recorded after the wait ends, so the trace line sits where the wait returned.
    record(std::move(call), "", std::move(args), static_cast<HRESULT>(result));
    return result;
}

} // namespace

std::recursive_mutex& state_mutex() {
    // Allocated and never destroyed, so detached threads still running at process exit can lock
    // it.
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

std::condition_variable_any& state_changed() {
    static auto* changed = new std::condition_variable_any;
    return *changed;
}

bool on_sim_thread() { return sim_thread; }

// pending_deliveries rises before the thread starts, so wait_for_deliveries cannot see zero in the
// gap before the work begins.
void run_on_sim_thread(std::function<void()> work) {
    {
        SIM_GUARD;
        ++state().pending_deliveries;
    }
    std::thread([work = std::move(work)] {
        sim_thread = true;
        work();
        SIM_GUARD;
        --state().pending_deliveries;
        state_changed().notify_all();
    }).detach();
}

void release_after_removal(std::function<void()> call, std::function<void()> release) {
    if (!state().late_callbacks) {
        release();
        return;
    }
    // The call and the release travel in one closure, so the reference is only given back after
    // the late call.
    state().late_calls.push_back([call = std::move(call), release = std::move(release)] {
        call();
        release();
    });
}

void deliver_late_calls() {
    std::vector<std::function<void()>> calls;
    {
        SIM_GUARD;
        // Taken out under the lock; calls queued during delivery wait for the next delivery.
        calls.swap(state().late_calls);
    }
    if (calls.empty()) return;
    // The queue runs on one new thread, so on_sim_thread is true for the calls, and the join keeps
    // the by-reference capture valid.
    std::thread([&calls] {
        sim_thread = true;
        for (const auto& call : calls) call();
    }).join();
}

KernelObject* kernel_object(HANDLE handle, std::string_view call) {
    State& s = state();
    auto it = std::find_if(s.kernel_objects.begin(), s.kernel_objects.end(),
                           [&](const auto& k) { return k.get() == handle; });
    if (it == s.kernel_objects.end()) {
        fault(std::string(call) + " with an unknown handle");
        return nullptr;
    }
    KernelObject* object = it->get();
    // Handles from before a reset return null without a fault.
    if (object->orphaned) return nullptr;
    if (object->closed) {
        fault(std::string(call) + " with a closed handle: " + object->name);
        return nullptr;
    }
    return object;
}

} // namespace sim::detail

namespace sim {

bool wait_for_deliveries(std::chrono::milliseconds timeout) {
    // Late calls are delivered first, without the lock, and only then does it wait for the sim
    // threads. It returns false if some are still pending at the timeout.
    detail::deliver_late_calls();
    std::unique_lock lock(detail::state_mutex());
    return detail::state_changed().wait_for(lock, timeout, [] { return detail::state().pending_deliveries == 0; });
}

} // namespace sim

using namespace sim::detail;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
    SIM_GUARD;
    auto injected = next_injection(sim::Call::CreateEvent);
    KernelObject* event = nullptr;
    // Only an injected failure matters here, and it always maps to ERROR_NOT_ENOUGH_MEMORY; an
    // injected success code changes nothing.
    if (injected && FAILED(injected->hr)) {
        thread_last_error() = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        event = new_kernel_object(KernelObject::Kind::Event, "event");
        event->manual_reset = manual_reset != FALSE;
        event->signaled = initial_state != FALSE;
    }
    record("CreateEventW",
           "", "attributes=" + pointer_text(attributes) + " manual=" + std::to_string(manual_reset) +
                   " initial=" + std::to_string(initial_state) + " name=" + (name ? quoted(name) : "null") + " -> " +
                   (event ? event->name : "null"),
           event ? TRUE : FALSE);
    return event;
}

BOOL SetEvent(HANDLE event) {
    SIM_GUARD;
    KernelObject* object = kernel_object(event, "SetEvent");
    // A live thread handle is refused too, since only events can be set.
    bool ok = object && object->kind == KernelObject::Kind::Event;
    if (ok) {
        object->signaled = true;
        // Wakes every waiter to recheck; of several waiters on an auto-reset event, only the first
        // to look takes the signal.
        state_changed().notify_all();
    } else {
        thread_last_error() = ERROR_INVALID_HANDLE;
    }
    record("SetEvent", "", object ? object->name : "invalid", ok ? TRUE : FALSE);
    return ok ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE event) {
    SIM_GUARD;
    KernelObject* object = kernel_object(event, "ResetEvent");
    bool ok = object && object->kind == KernelObject::Kind::Event;
    // Clearing a signal can end no wait, so nobody is notified.
    if (ok) object->signaled = false;
    else thread_last_error() = ERROR_INVALID_HANDLE;
    record("ResetEvent", "", object ? object->name : "invalid", ok ? TRUE : FALSE);
    return ok ? TRUE : FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    std::string args;
    {
        SIM_GUARD;
        // Strips the brackets from the one-handle list, so "[event#1]" becomes "event#1".
        args = handle_list(std::span(&handle, 1)).substr(1);
        args.pop_back();
        args += " timeout=" + timeout_text(milliseconds);
    }
    // The lock taken for the arguments is dropped before wait_for takes it again at one level,
    // which is what its wait requires.
    return wait_for(std::span(&handle, 1), false, milliseconds, "WaitForSingleObject", std::move(args));
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
    // A null array gives an empty span, so the wait fails, while the trace still shows the count
    // as given.
    std::span<const HANDLE> list(handles, handles ? count : 0);
    std::string args;
    {
        SIM_GUARD;
        args = "count=" + std::to_string(count) + " handles=" + handle_list(list) + " all=" +
               std::to_string(wait_all) + " timeout=" + timeout_text(milliseconds);
    }
    return wait_for(list, wait_all != FALSE, milliseconds, "WaitForMultipleObjects", std::move(args));
}

BOOL CloseHandle(HANDLE handle) {
    SIM_GUARD;
    State& s = state();
    auto it = std::find_if(s.kernel_objects.begin(), s.kernel_objects.end(),
                           [&](const auto& k) { return k.get() == handle; });
    // Checked before kernel_object, which returns null for orphaned handles; closing one of those
    // succeeds silently with no trace line.
    if (it != s.kernel_objects.end() && (*it)->orphaned) return TRUE;
    KernelObject* object = kernel_object(handle, "CloseHandle");
    // The object stays listed as closed, so a second close or a later use is faulted by name.
    if (object) object->closed = true;
    else thread_last_error() = ERROR_INVALID_HANDLE;
    record("CloseHandle", "", object ? object->name : "invalid", object ? TRUE : FALSE);
    return object ? TRUE : FALSE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id) {
    SIM_GUARD;
    auto injected = next_injection(sim::Call::CreateThread);
    KernelObject* thread = nullptr;
    // A missing start routine or any creation flag is rejected before an injected failure is
    // considered, though the injection was already drawn.
    if (!start || creation_flags != 0) {
        thread_last_error() = ERROR_INVALID_PARAMETER;
    } else if (injected && FAILED(injected->hr)) {
        thread_last_error() = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        thread = new_kernel_object(KernelObject::Kind::Thread, "thread");
        static std::atomic<DWORD> next_id{1000};
        // The increment returns the new value, so ids run 1004, 1008 and so on across the process.
        DWORD id = next_id += 4;
        if (thread_id) *thread_id = id;
        // The delay is taken from the state at creation. The captured raw pointer stays valid
        // because kernel objects are never deleted.
        std::thread worker([thread, start, parameter, delay = state().thread_start_delay] {
            std::this_thread::sleep_for(delay);
            DWORD code = start(parameter);
            SIM_GUARD;
            thread->exit_code = code;
            // A thread handle becomes signaled, and so waitable, only after its start routine
            // returns and its exit code is stored.
            thread->signaled = true;
            state_changed().notify_all();
        });
        thread->thread_id = worker.get_id();
        worker.detach();
    }
    record("CreateThread",
           "", "attributes=" + pointer_text(attributes) + " stack=" + std::to_string(stack_size) +
                   " flags=" + hex32(creation_flags) + " -> " + (thread ? thread->name : "null"),
           thread ? TRUE : FALSE);
    return thread;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
    SIM_GUARD;
    KernelObject* thread = kernel_object(handle, "GetExitCodeThread");
    // A null exit_code pointer also fails with ERROR_INVALID_HANDLE. Before the routine returns,
    // the code reads STILL_ACTIVE.
    bool ok = thread && thread->kind == KernelObject::Kind::Thread && exit_code;
    if (ok) *exit_code = thread->exit_code;
    else thread_last_error() = ERROR_INVALID_HANDLE;
    record("GetExitCodeThread", "", thread ? thread->name : "invalid", ok ? TRUE : FALSE);
    return ok ? TRUE : FALSE;
}

BOOL CancelSynchronousIo(HANDLE handle) {
    SIM_GUARD;
    KernelObject* thread = kernel_object(handle, "CancelSynchronousIo");
    bool ok = thread && thread->kind == KernelObject::Kind::Thread && thread->reading;
    if (ok) {
        thread->cancel_io = true;
        wake_passthrough_reader();
        state_changed().notify_all();
    } else {
        // A live handle that is not a thread blocked reading standard input gets ERROR_NOT_FOUND.
        thread_last_error() = thread ? ERROR_NOT_FOUND : ERROR_INVALID_HANDLE;
    }
    record("CancelSynchronousIo", "", thread ? thread->name : "invalid", ok ? TRUE : FALSE);
    return ok ? TRUE : FALSE;
}

void Sleep(DWORD milliseconds) {
    // Recorded before sleeping, so the trace shows the call when it starts.
    record("Sleep", "", timeout_text(milliseconds), S_OK);
    if (milliseconds == INFINITE) {
        std::unique_lock lock(state_mutex());
        // An infinite sleep parks the thread on the condition forever, waking only to wait again.
        for (;;) state_changed().wait(lock);
    }
    // A finite sleep takes real time without the lock, so other threads carry on meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
