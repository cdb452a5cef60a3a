/*
 * Tracks the blocks handed to the tool in a map from address to name, guarded by an SRW lock
 * because frees can arrive on any thread. allocate_block records each block and traces its
 * allocation; once watch_frees has registered the spy, COM calls PreFree on every CoTaskMemFree,
 * and the spy removes a known block and traces its free. Frees of addresses not in the map pass
 * through untraced. Frees made before watch_frees runs are not seen, so it has to come first.
 */
#include "blocks.hpp"

#include "trace.hpp"

#include <cstring>
#include <map>
#include <string>

namespace audio_server {
namespace {

// Guards the map below; the spy and allocate_block each take it exclusively and trace only after
// releasing it.
SRWLOCK blocks_lock = SRWLOCK_INIT;
// Maps each block still held by the tool to the name given at allocation.
std::map<const void*, std::string> blocks;

// Passes every allocation through unchanged; only looks at frees.
class FreeWatcher final : public IMallocSpy {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        const bool answered = IsEqualGUID(iid, published::IID_IUnknown) || IsEqualGUID(iid, IID_IMallocSpy);
        *out = answered ? this : nullptr;
        return answered ? S_OK : E_NOINTERFACE;
    }
    // A static object: the count does not matter.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
    // Only frees are examined; the pointer is returned unchanged so COM frees the block as
    // requested.
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
        if (request != nullptr) note_free(request);
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    // A reallocation keeps the same request and size and leaves the map as it is.
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** new_request, BOOL) override {
        *new_request = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    // The entry is erased, so a second free of the same address is not traced twice; tracing
    // happens outside the lock.
    static void note_free(const void* block) {
        std::string name;
        AcquireSRWLockExclusive(&blocks_lock);
        if (const auto found = blocks.find(block); found != blocks.end()) {
            name = found->second;
            blocks.erase(found);
        }
        ReleaseSRWLockExclusive(&blocks_lock);
        if (!name.empty()) trace("free " + name);
    }
};

// A static object, so its address stays valid for as long as the spy is registered.
FreeWatcher watcher;

} // namespace

void watch_frees() {
    if (const HRESULT hr = CoRegisterMallocSpy(&watcher); FAILED(hr))
        trace("problem CoRegisterMallocSpy " + hr_text(hr));
}

void* allocate_block(std::string_view name, const void* data, std::size_t size) {
    // A zero size still allocates one byte so the block is non-null, and nothing is copied.
    void* block = CoTaskMemAlloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    if (size != 0) std::memcpy(block, data, size);
    AcquireSRWLockExclusive(&blocks_lock);
    // An address reused after its block was freed simply takes the new name.
    blocks[block] = std::string(name);
    ReleaseSRWLockExclusive(&blocks_lock);
    trace("alloc " + std::string(name));
    return block;
}

} // namespace audio_server
