// Reference counting that the trace shows. Objects are never deleted: a
// Release too many shows as a negative count in the trace instead of a crash,
// and objects that the tool still holds after COM has ended stay callable.
#pragma once

#include "trace.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace audio_server {

class Counted {
public:
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    const std::string& name() const { return name_; }
    void trace_call(std::string_view method, std::string_view arguments, HRESULT hr) const;

protected:
    // Named after its kind and a serial number per kind: client1, client2, ...
    explicit Counted(std::string_view kind);
    ~Counted() = default;

    ULONG add_ref();
    ULONG release();
    // Answers QueryInterface with `self` for the listed IIDs.
    HRESULT query(REFIID iid, void** out, std::initializer_list<const IID*> answered, void* self);

private:
    std::string name_;
    LONG count_ = 1;
};

} // namespace audio_server
