// The state itself, the trace of platform calls and the ledger of what is held.
#include "state.hpp"

#include <algorithm>

namespace sim::detail {
namespace {

// Builds the state once: the default messages, demo endpoints and callback settings, pass-through
// streams and the process command line.
State* make_initial_state() {
    auto* s = new State;
    install_default_messages(*s);
    install_demo_endpoints(*s);
    s->client_references = default_client_references();
    s->late_callbacks = default_late_callbacks();
    s->out.setup.kind = StreamKind::PassThrough;
    s->err.setup.kind = StreamKind::PassThrough;
    s->in.kind = StreamKind::PassThrough;
    s->command_line = process_command_line();
    ignore_broken_pipe_signal();
    return s;
}

bool is_reference_count(const Event& e) { return e.call == "AddRef" || e.call == "Release"; }

std::string line_of(const Event& e) {
    std::string line = e.object.empty() ? "" : e.object + " ";
    line += e.call + "(" + e.args + ") -> ";
    // Reference counts are printed in decimal and every other result in hex, e.g. "IAudioClient#1
    // Release() -> 0" against "RegGetValueW(...) -> 0x00000000".
    line += is_reference_count(e) ? std::to_string(e.result) : hex32(static_cast<std::uint32_t>(e.result));
    return line;
}

// "IAudioClient::Initialize" is found as "IAudioClient::Initialize" or "Initialize".
bool call_matches(const std::string& call, std::string_view wanted) {
    if (call == wanted) return true;
    // Only the part after the last "::" is compared as the short form.
    auto colons = call.rfind("::");
    return colons != std::string::npos && std::string_view(call).substr(colons + 2) == wanted;
}

// Lists only the blocks not yet freed, each with its label and size.
void list_outstanding(std::string& out, const std::map<const void*, Block>& blocks, std::string_view what) {
    for (const auto& [pointer, block] : blocks)
        if (!block.freed)
            out += "outstanding " + std::string(what) + ": " + block.label + " (" + std::to_string(block.size) +
                   " bytes)\n";
}

} // namespace

State& state() {
    // Never destroyed: product code may still release objects while the process ends.
    static State* s = make_initial_state();
    return *s;
}

std::string next_name(std::string_view kind) {
    SIM_GUARD;
    // Each kind counts on its own from 1, so the first two names of one kind end in #1 and #2.
    int n = ++state().name_counts[std::string(kind)];
    return std::string(kind) + "#" + std::to_string(n);
}

void record(std::string call, std::string object, std::string args, HRESULT result) {
    SIM_GUARD;
    state().trace.push_back({std::move(call), std::move(object), std::move(args), result});
}

void fault(std::string text) {
    SIM_GUARD;
    state().faults.push_back(std::move(text));
}

void Object::trace(std::string call, std::string args, HRESULT result) const {
    // An orphaned object records nothing at all; a call needing COM while the depth is zero is
    // faulted yet still recorded.
    if (orphaned_) return;
    if (needs_com_ && state().com_depth == 0) fault("call after CoUninitialize: " + name_ + " " + call);
    record(std::move(call), name_, std::move(args), result);
}

ULONG Object::add_ref() {
    SIM_GUARD;
    // An orphaned object's count is not raised, but the call is still traced.
    if (!orphaned_) ++references_;
    trace("AddRef", "", static_cast<HRESULT>(references_));
    return static_cast<ULONG>(references_);
}

ULONG Object::release() {
    SIM_GUARD;
    // Releasing at zero returns 0 and traces -1; only an object that is not orphaned is faulted
    // for it.
    if (references_ == 0) {
        if (!orphaned_) fault("release below zero: " + name_);
        trace("Release", "", -1);
        return 0;
    }
    --references_;
    trace("Release", "", static_cast<HRESULT>(references_));
    return static_cast<ULONG>(references_);
}

HRESULT Object::query_interface(REFIID iid, void** object) {
    SIM_GUARD;
    if (!object) {
        trace("QueryInterface", guid_text(iid), E_POINTER);
        return E_POINTER;
    }
    *object = interface_for(iid);
    HRESULT hr = *object ? S_OK : E_NOINTERFACE;
    if (*object && !orphaned_) ++references_;
    trace("QueryInterface", guid_text(iid), hr);
    return hr;
}

} // namespace sim::detail

namespace sim {

using namespace detail;

// Returns the live list itself, so clear_trace empties what a caller holds through it.
const std::vector<Event>& trace() { return state().trace; }

std::vector<std::string> trace_lines() {
    SIM_GUARD;
    std::vector<std::string> lines;
    for (const auto& e : state().trace) lines.push_back(line_of(e));
    return lines;
}

std::vector<std::string> trace_lines_of(std::initializer_list<std::string_view> calls) {
    SIM_GUARD;
    std::vector<std::string> lines;
    for (const auto& e : state().trace)
        if (std::any_of(calls.begin(), calls.end(), [&](std::string_view c) { return call_matches(e.call, c); }))
            lines.push_back(line_of(e));
    return lines;
}

void clear_trace() {
    SIM_GUARD;
    state().trace.clear();
}

// The report is one line per problem, in this order: faults, live references, unfreed blocks, COM
// depth, registrations, handlers, strings, module loads and kernel objects; an empty string means
// none were found.
std::string ledger_problems() {
    deliver_late_calls(); // what the platform holds for them is not held past them
    SIM_GUARD;
    const State& s = state();
    std::string out;
    for (const auto& f : s.faults) out += f + "\n";
    for (const auto& object : s.objects) {
        // Objects at zero references or orphaned are not reported.
        if (object->orphaned() || object->references() == 0) continue;
        out += "live reference: " + object->name() + " (" + std::to_string(object->references());
        if (s.error_slot && dynamic_cast<Object*>(s.error_slot) == object.get())
            out += ", one held by the thread's error information";
        out += ")\n";
    }
    list_outstanding(out, s.co_task_blocks, "CoTaskMem block");
    list_outstanding(out, s.bstrs, "BSTR");
    list_outstanding(out, s.local_buffers, "LocalAlloc buffer");
    if (s.com_depth != 0) out += "COM initialization depth " + std::to_string(s.com_depth) + "\n";
    for (const auto& r : s.effects_registrations)
        out += "registration not undone: effects notification client on " + r->manager + "\n";
    for (const auto& r : s.endpoint_registrations)
        out += "registration not undone: endpoint notification client on " + r->enumerator + "\n";
    for (const auto& r : s.chain_registrations)
        out += "handler not removed: AudioCaptureEffectsChanged on " + r->manager + " (token " +
               std::to_string(r->token) + ")\n";
    for (const auto& [pointer, string] : s.runtime_strings)
        if (!string.reference && !string.deleted) out += "string not deleted: " + string.name + "\n";
    if (s.runtime_module_loads > 0)
        out += "module not freed: combase.dll (loaded " + std::to_string(s.runtime_module_loads) + " times more)\n";
    for (const auto& k : s.kernel_objects) {
        // Orphaned kernel objects are skipped; an open handle and a thread not yet signaled are
        // reported on separate lines.
        if (k->orphaned) continue;
        if (!k->closed) out += "handle not closed: " + k->name + "\n";
        if (k->kind == KernelObject::Kind::Thread && !k->signaled) out += "thread still running: " + k->name + "\n";
    }
    return out;
}

// Gives the count of the first object with this name that is not orphaned, or 0 when there is
// none.
int live_references(const std::string& object) {
    SIM_GUARD;
    for (const auto& o : state().objects)
        if (o->name() == object && !o->orphaned()) return static_cast<int>(o->references());
    return 0;
}

// Counts only CoTaskMem blocks not yet freed, not BSTRs or LocalAlloc buffers.
std::size_t outstanding_blocks() {
    SIM_GUARD;
    return static_cast<std::size_t>(std::count_if(state().co_task_blocks.begin(), state().co_task_blocks.end(),
                                                  [](const auto& b) { return !b.second.freed; }));
}

int com_init_depth() {
    SIM_GUARD;
    return state().com_depth;
}

} // namespace sim

namespace sim::detail {

// Each thread has its own value, starting at 0.
DWORD& thread_last_error() {
    thread_local DWORD error = 0;
    return error;
}

} // namespace sim::detail
