// The Windows Runtime in the simulated Windows: combase.dll's entry points
// through GetProcAddress, string references, the capture effects manager's
// factory, managers made through the audio model, their lists and change
// event, injected failures, and the ledger of what is left behind.
#include <audio_model/published_winrt.hpp>
#include <audio_model/winrt_interfaces.hpp>
#include <platform/com.hpp>
#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace audio_model::winrt;
namespace published = audio_model::published_winrt;
using platform::ComPtr;
using testing::HasSubstr;

// PROC_NOT_FOUND is a Win32 error code, compared with GetLastError(); the other constants are
// HRESULTs.
constexpr HRESULT ELEMENT_NOT_FOUND = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT INVALIDATED = static_cast<HRESULT>(0x88890004u);
constexpr HRESULT CLASS_NOT_REGISTERED = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT OUT_OF_BOUNDS = static_cast<HRESULT>(0x8000000Bu);
constexpr HRESULT ACCESS_DENIED = static_cast<HRESULT>(0x80070005u);
constexpr DWORD PROC_NOT_FOUND = 127;
constexpr std::u16string_view CLASS_NAME = u"Windows.Media.Effects.AudioEffectsManager";
// An endpoint of the demo system that SetUp installs; several tests use it without adding an
// endpoint.
constexpr std::u16string_view LINE_IN = u"{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-2d1c4e5b7a90}";

// The ledger while the test's own apartment is still entered.
std::string leftovers() {
    // SetUp leaves one apartment entered, which the ledger reports as a depth of 1; only that
    // first line is erased, so any other problem still shows.
    std::string problems = sim::ledger_problems();
    const std::string apartment = "COM initialization depth 1\n";
    if (const auto at = problems.find(apartment); at != std::string::npos) problems.erase(at, apartment.size());
    return problems;
}

std::u16string device_interface(std::u16string_view endpoint) {
    // The factory takes only this device interface path; the creation test shows that a bare
    // endpoint id, or this prefix in lower case, is not found.
    return u"\\\\?\\SWD#MMDEVAPI#" + std::u16string(endpoint) + u"#{2eef81be-33fa-4800-9670-1cd474972c3f}";
}

// Counts its calls, as a watch's handler does, and answers as an agile delegate.
class Handler final : public IAudioCaptureEffectsChangedHandler {
public:
    // For any other iid the out pointer is still written, with null, and E_NOINTERFACE is
    // returned.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        const bool answered = iid == published::IID_TypedEventHandler_AudioCaptureEffectsManager_Object ||
                              iid == published::IID_IAgileObject;
        *out = answered ? this : nullptr;
        if (answered) AddRef();
        return answered ? S_OK : E_NOINTERFACE;
    }
    // The counts are atomic because Invoke runs on simulator threads. references starts at 1 for
    // the stack object itself, so 2 means a manager holds the handler and a return to 1 means it
    // released it; Release never deletes.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE Invoke(IAudioCaptureEffectsManager* sender, IInspectable*) override {
        ++calls;
        // calls is atomic and counted before the lock; the lock guards only the two sets.
        std::scoped_lock lock(mutex_);
        threads.insert(std::this_thread::get_id());
        senders.insert(sender);
        return S_OK;
    }

    std::atomic<int> references{1};
    std::atomic<int> calls{0};
    std::set<std::thread::id> threads;
    std::set<IAudioCaptureEffectsManager*> senders;

private:
    std::mutex mutex_;
};

// A handler made from the application's own declaration of the delegate, as
// the product declares the runtime's interfaces itself: the same vtable
// slots, but a C++ type that the instruments' declaration is not a base of.
struct ApplicationsDelegate : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IUnknown* sender, IInspectable* args) = 0;
};

class ApplicationsHandler final : public ApplicationsDelegate {
public:
    // It answers no interface at all, so the platform can reach Invoke only through the vtable
    // slots it expects.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE Invoke(IUnknown*, IInspectable*) override {
        ++calls;
        return S_OK;
    }
    // As the platform sees it: the same object, through the slots it knows.
    IAudioCaptureEffectsChangedHandler* as_delegate() {
        // The static_cast selects the ApplicationsDelegate vtable; reading it as the instruments'
        // handler works only because both list QueryInterface, AddRef, Release and Invoke in the
        // same slots.
        return reinterpret_cast<IAudioCaptureEffectsChangedHandler*>(static_cast<ApplicationsDelegate*>(this));
    }

    std::atomic<int> references{1};
    std::atomic<int> calls{0};
};

// combase.dll loaded, its four entry points found, freed at the end.
struct Runtime {
    // On a failed load the four function pointers stay null; load() asserts on module before any
    // of them is called.
    Runtime() {
        module = LoadLibraryExA("combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return;
        // The cast through void (*)() turns the generic procedure address into the typed function
        // pointer.
        get_factory = reinterpret_cast<RoGetActivationFactoryFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "RoGetActivationFactory")));
        create_reference = reinterpret_cast<WindowsCreateStringReferenceFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "WindowsCreateStringReference")));
        delete_string = reinterpret_cast<WindowsDeleteStringFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "WindowsDeleteString")));
        raw_buffer = reinterpret_cast<WindowsGetStringRawBufferFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "WindowsGetStringRawBuffer")));
    }
    // Balances the one LoadLibraryExA, so the ledger reports no module left loaded.
    ~Runtime() {
        if (module) FreeLibrary(module);
    }
    // Not copyable, so two copies could never free the same module twice.
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    HMODULE module = nullptr;
    RoGetActivationFactoryFunction get_factory = nullptr;
    WindowsCreateStringReferenceFunction create_reference = nullptr;
    WindowsDeleteStringFunction delete_string = nullptr;
    WindowsGetStringRawBufferFunction raw_buffer = nullptr;
};

// A string reference with its own header and text.
struct Reference {
    // The text is copied into this object before the call, so the reference points at text and
    // header that this object owns; the HSTRING is valid only while this object lives where it was
    // made.
    Reference(const Runtime& runtime, std::u16string_view source) : text(source) {
        result = runtime.create_reference(text.c_str(), static_cast<UINT32>(text.size()), &header, &string);
    }
    std::u16string text;
    HSTRING_HEADER header{};
    HSTRING string = nullptr;
    HRESULT result = E_FAIL;
};

class SimChain : public testing::Test {
public:
    // Every case starts from a fresh simulator with the demo system and a multithreaded apartment,
    // which TearDown's CoUninitialize balances.
    void SetUp() override {
        sim::reset();
        sim::install_demo_system();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    // Every case ends with everything released, freed, removed and deleted.
    void TearDown() override {
        // The factory is released before the module is freed and before the apartment is left; the
        // ledger check after that expects nothing at all.
        factory.reset();
        loaded.reset();
        CoUninitialize();
        EXPECT_EQ(sim::ledger_problems(), "");
        sim::reset();
    }

    // An ASSERT failing here returns from load() only, so a test that calls it goes on with a null
    // factory or module.
    void load() {
        loaded = std::make_unique<Runtime>();
        ASSERT_NE(loaded->module, nullptr);
        Reference name(*loaded, CLASS_NAME);
        ASSERT_EQ(name.result, S_OK);
        // The class name reference ends with this function; the factory is already held in the
        // fixture.
        ASSERT_EQ(loaded->get_factory(name.string, published::IID_IAudioEffectsManagerStatics, factory.put_void()),
                  S_OK);
    }

    // Category and mode are passed as raw integers cast to the enumerations, so values outside
    // their ranges, such as 8 or -1, reach the factory.
    HRESULT create(std::u16string_view device_id, std::int32_t category, std::int32_t mode,
                   ComPtr<IAudioCaptureEffectsManager>& manager) {
        Reference id(*loaded, device_id);
        return factory->CreateAudioCaptureEffectsManagerWithMode(id.string, static_cast<MediaCategory>(category),
                                                                 static_cast<AudioProcessing>(mode), manager.put());
    }

    // On failure this records a non-fatal failure and returns an empty pointer, so callers check
    // it with ASSERT_TRUE before use.
    ComPtr<IAudioCaptureEffectsManager> manager_of(std::u16string_view endpoint, std::int32_t category = 0,
                                                   std::int32_t mode = 0) {
        ComPtr<IAudioCaptureEffectsManager> manager;
        EXPECT_EQ(create(device_interface(endpoint), category, mode, manager), S_OK);
        return manager;
    }

    // Reads the list item by item through get_Size and GetAt and returns the effect types in list
    // order.
    static std::vector<std::int32_t> types_of(IAudioCaptureEffectsManager* manager) {
        ComPtr<IVectorView_AudioEffect> view;
        EXPECT_EQ(manager->GetAudioCaptureEffects(view.put()), S_OK);
        UINT32 size = 0;
        EXPECT_EQ(view->get_Size(&size), S_OK);
        std::vector<std::int32_t> types;
        for (UINT32 i = 0; i < size; ++i) {
            ComPtr<IAudioEffect> effect;
            EXPECT_EQ(view->GetAt(i, effect.put()), S_OK);
            AudioEffectType type{};
            EXPECT_EQ(effect->get_AudioEffectType(&type), S_OK);
            types.push_back(static_cast<std::int32_t>(type));
        }
        return types;
    }

    // Members are destroyed in reverse order, so the factory is released before the runtime module
    // is freed.
    std::unique_ptr<Runtime> loaded;
    ComPtr<IAudioEffectsManagerStatics> factory;
};

// Both spellings return the same handle, which raises the module's load count to 2, so after
// freeing one of them the ledger still reports it loaded 1 time more.
TEST_F(SimChain, CombaseIsServedByAnyCaseWithItsFourEntryPointsAndNoOther) {
    HMODULE lower = LoadLibraryExA("combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE upper = LoadLibraryExA("COMBASE.DLL", nullptr, 0);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(upper, lower);
    // Only exact names of the four entry points are found; other runtime names, a different case
    // and the empty name all fail.
    const struct {
        const char* name;
        bool found;
    } names[] = {
        {"RoGetActivationFactory", true},   {"WindowsCreateStringReference", true},
        {"WindowsDeleteString", true},      {"WindowsGetStringRawBuffer", true},
        {"RoActivateInstance", false},      {"WindowsCreateString", false},
        {"rogetactivationfactory", false},  {"", false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(GetProcAddress(lower, n.name) != nullptr, n.found) << n.name;
        if (!n.found) {
            // Each missing name sets the last error to 127.
            EXPECT_EQ(GetLastError(), PROC_NOT_FOUND) << n.name;
        }
    }
    // The trace shows a found entry point's result as 0x00000001.
    EXPECT_THAT(sim::trace_lines_of({"GetProcAddress"}),
                testing::Contains("GetProcAddress(module=combase.dll name=\"RoGetActivationFactory\") -> 0x00000001"));
    EXPECT_EQ(FreeLibrary(lower), TRUE);
    EXPECT_THAT(leftovers(), HasSubstr("module not freed: combase.dll (loaded 1 times more)\n"));
    EXPECT_EQ(FreeLibrary(upper), TRUE);
    EXPECT_EQ(leftovers(), "");

    // A system without the runtime's module.
    sim::set_runtime_module_present(false);
    // Once the module is absent, loading fails with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryExA("combase.dll", nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(SimChain, StringReferencesFollowTheDocumentedChecks) {
    Runtime runtime;
    const std::u16string text = u"abc";
    // Read with length 3, this text has a character rather than a terminator at index 3, which the
    // first failing case relies on.
    const std::u16string unterminated = u"abcd"; // terminated at 4, not at 3
    HSTRING_HEADER header{};
    const struct {
        const char16_t* source;
        UINT32 length;
        bool with_header;
        bool with_string;
        HRESULT result;
        bool null_string;
    } cases[] = {
        {text.c_str(), 3, true, true, S_OK, false},
        {text.c_str(), 0, true, true, S_OK, true}, // the empty string is null
        {nullptr, 0, true, true, S_OK, true},
        {unterminated.c_str(), 3, true, true, E_INVALIDARG, true},
        {text.c_str(), 3, false, true, E_INVALIDARG, true},
        {text.c_str(), 3, true, false, E_INVALIDARG, true},
        {nullptr, 2, true, true, E_POINTER, true},
    };
    for (const auto& c : cases) {
        // Preset to a non-null value, so a null result shows that the call wrote the out
        // parameter.
        HSTRING string = reinterpret_cast<HSTRING>(&header); // overwritten on every path
        EXPECT_EQ(runtime.create_reference(c.source, c.length, c.with_header ? &header : nullptr,
                                           c.with_string ? &string : nullptr),
                  c.result)
            << c.length;
        if (c.with_string) {
            EXPECT_EQ(string == nullptr, c.null_string) << c.length;
        }
    }

    HSTRING string = nullptr;
    ASSERT_EQ(runtime.create_reference(text.c_str(), 3, &header, &string), S_OK);
    UINT32 length = 0;
    // The raw buffer is the pointer the reference was made from, not a copy of it.
    EXPECT_EQ(runtime.raw_buffer(string, &length), text.c_str()); // the caller's own text
    EXPECT_EQ(length, 3u);
    // A null HSTRING reads as an empty string with length 0.
    EXPECT_EQ(std::u16string(runtime.raw_buffer(nullptr, &length)), u"");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(runtime.delete_string(nullptr), S_OK);
    // Deleting a reference or a null HSTRING succeeds and frees nothing.
    EXPECT_EQ(runtime.delete_string(string), S_OK); // a reference needs none, and may have one
    EXPECT_THAT(sim::trace_lines_of({"WindowsCreateStringReference"}),
                testing::Contains("WindowsCreateStringReference(\"abc\" length=3 header=ptr -> reference#1) -> "
                                  "0x00000000"));
}

// The class name must match exactly, with no extra letter and no change of case. The factory
// answers its statics interface, IInspectable and IAgileObject, but not the manager's interface,
// and an unregistered class fails whatever the iid.
TEST_F(SimChain, TheFactoryAnswersTheClassWhenRegisteredAndOnlyItsInterfaces) {
    const struct {
        std::u16string_view name;
        IID iid;
        bool registered;
        HRESULT result;
    } cases[] = {
        {CLASS_NAME, published::IID_IAudioEffectsManagerStatics, true, S_OK},
        {CLASS_NAME, published::IID_IInspectable, true, S_OK},
        {CLASS_NAME, published::IID_IAgileObject, true, S_OK},
        {CLASS_NAME, published::IID_IAudioCaptureEffectsManager, true, E_NOINTERFACE},
        {CLASS_NAME, published::IID_IAudioEffectsManagerStatics, false, CLASS_NOT_REGISTERED},
        {u"Windows.Media.Effects.AudioEffectsManagers", published::IID_IAudioEffectsManagerStatics, true,
         CLASS_NOT_REGISTERED},
        {u"windows.media.effects.audioeffectsmanager", published::IID_IAudioEffectsManagerStatics, true,
         CLASS_NOT_REGISTERED},
    };
    Runtime runtime;
    for (const auto& c : cases) {
        sim::set_chain_class_registered(c.registered);
        Reference name(runtime, c.name);
        ComPtr<IUnknown> object;
        EXPECT_EQ(runtime.get_factory(name.string, c.iid, object.put_void()), c.result);
        EXPECT_EQ(object.get() != nullptr, SUCCEEDED(c.result));
    }
    // Registration is turned back on for the rest of the test and for its cleanup.
    sim::set_chain_class_registered(true);

    Reference name(runtime, CLASS_NAME);
    ASSERT_EQ(runtime.get_factory(name.string, published::IID_IAudioEffectsManagerStatics, factory.put_void()), S_OK);
    ComPtr<IUnknown> agile;
    EXPECT_EQ(factory->QueryInterface(published::IID_IAgileObject, agile.put_void()), S_OK);
    ComPtr<IInspectable> render;
    // Only capture managers are made; the render call returns E_NOTIMPL.
    EXPECT_EQ(factory->CreateAudioRenderEffectsManager(name.string, 0, render.put()), E_NOTIMPL);
    HSTRING class_name = nullptr;
    // GetRuntimeClassName returns a new string that the caller must delete; the ledger test shows
    // one left undeleted.
    ASSERT_EQ(factory->GetRuntimeClassName(&class_name), S_OK);
    UINT32 length = 0;
    EXPECT_EQ(std::u16string(runtime.raw_buffer(class_name, &length)), CLASS_NAME);
    EXPECT_EQ(runtime.delete_string(class_name), S_OK);

    // Without an apartment the factory call fails with CO_E_NOTINITIALIZED; initializing again
    // lets TearDown's CoUninitialize balance.
    CoUninitialize();
    ComPtr<IUnknown> late;
    EXPECT_EQ(runtime.get_factory(name.string, published::IID_IAudioEffectsManagerStatics, late.put_void()),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

TEST_F(SimChain, CreationTakesTheDeviceInterfaceFormOfAnActiveCaptureEndpointAndTheEnumerations) {
    sim::add_endpoint({.id = u"speaker", .flow = eRender});
    sim::add_endpoint({.id = u"disabled", .state = DEVICE_STATE_DISABLED});
    load();
    const std::u16string line_in = device_interface(LINE_IN);
    // Categories 0 to 7 and modes 0 and 1 are accepted, and other values give E_INVALIDARG. A bare
    // id, a lower-case prefix, an unknown id, the render endpoint, the disabled endpoint and the
    // empty string all give ELEMENT_NOT_FOUND.
    const struct {
        std::u16string device_id;
        std::int32_t category;
        std::int32_t mode;
        HRESULT result;
    } cases[] = {
        {line_in, 0, 0, S_OK},
        {line_in, 7, 1, S_OK},
        {line_in, 8, 0, E_INVALIDARG},
        {line_in, -1, 0, E_INVALIDARG},
        {line_in, 0, 2, E_INVALIDARG},
        {std::u16string(LINE_IN), 0, 0, ELEMENT_NOT_FOUND},
        {u"\\\\?\\swd#mmdevapi#" + std::u16string(LINE_IN) + u"#{2eef81be-33fa-4800-9670-1cd474972c3f}", 0, 0,
         ELEMENT_NOT_FOUND},
        {device_interface(u"{0.0.1.00000000}.{unknown}"), 0, 0, ELEMENT_NOT_FOUND},
        {device_interface(u"speaker"), 0, 0, ELEMENT_NOT_FOUND},
        {device_interface(u"disabled"), 0, 0, ELEMENT_NOT_FOUND},
        {u"", 0, 0, ELEMENT_NOT_FOUND},
    };
    for (const auto& c : cases) {
        ComPtr<IAudioCaptureEffectsManager> manager;
        EXPECT_EQ(create(c.device_id, c.category, c.mode, manager), c.result)
            << c.category << " " << c.mode << " " << c.device_id.size();
        // A manager comes back exactly when creation succeeds.
        EXPECT_EQ(manager.get() != nullptr, SUCCEEDED(c.result));
    }

    sim::clear_trace();
    Reference id(*loaded, line_in);
    ComPtr<IAudioCaptureEffectsManager> manager;
    // The form without a mode is traced with mode=0. Communications is category 1, and the manager
    // is capturemanager#3 because the loop's first two cases made #1 and #2.
    ASSERT_EQ(factory->CreateAudioCaptureEffectsManager(id.string, MediaCategory::Communications, manager.put()), S_OK);
    EXPECT_THAT(sim::trace_lines_of({"CreateAudioCaptureEffectsManager"}),
                testing::ElementsAre("factory#1 IAudioEffectsManagerStatics::CreateAudioCaptureEffectsManager("
                                     "device=\"\\\\\\\\?\\\\SWD#MMDEVAPI#{0.0.1.00000000}.{e7b2f5a1-0c3d-4b9e-8f6a-"
                                     "2d1c4e5b7a90}#{2eef81be-33fa-4800-9670-1cd474972c3f}\" category=1 mode=0 -> "
                                     "capturemanager#3) -> 0x00000000"));
}

TEST_F(SimChain, TheListIsTheModelsForTheCategoryAndModeReadItemByItem) {
    // This endpoint has a list for the default category, {4}, and one for category 1, {1, 2}, and
    // none for raw mode.
    sim::add_endpoint({.id = u"no raw lists", .chain = {{.types = {4}}, {.category = 1, .types = {1, 2}}}});
    load();
    const struct {
        std::u16string_view endpoint;
        std::int32_t category;
        std::int32_t mode;
        std::vector<std::int32_t> types;
    } cases[] = {
        {LINE_IN, 0, 0, {3, 0}},
        {LINE_IN, 4, 0, {3, 0}},
        {LINE_IN, 1, 0, {1, 2, 3, 42}},
        {LINE_IN, 0, 1, {}},
        {LINE_IN, 1, 1, {}},
        {u"no raw lists", 1, 1, {1, 2}}, // the nearest mode: default
        {u"no raw lists", 0, 1, {4}},
        {u"{0.0.1.00000000}.{8d3c4a7e-2b1f-4e6a-9c0d-5f7e8a9b1c2d}", 0, 0, {}}, // no chain lists
    };
    for (const auto& c : cases) {
        auto manager = manager_of(c.endpoint, c.category, c.mode);
        ASSERT_TRUE(manager);
        EXPECT_EQ(types_of(manager.get()), c.types) << c.category << " " << c.mode;
    }

    auto manager = manager_of(LINE_IN, 1);
    ComPtr<IVectorView_AudioEffect> view;
    ASSERT_EQ(manager->GetAudioCaptureEffects(view.put()), S_OK);
    ComPtr<IAudioEffect> item;
    // The list has four items, so index 4 is out of bounds and the out pointer is left null.
    EXPECT_EQ(view->GetAt(4, item.put()), OUT_OF_BOUNDS);
    EXPECT_EQ(item.get(), nullptr);
    ASSERT_EQ(view->GetAt(2, item.put()), S_OK);
    UINT32 index = 9;
    boolean found = 0;
    // IndexOf finds the item handed out by GetAt(2), so the index is 2 and found is set.
    EXPECT_EQ(view->IndexOf(item.get(), &index, &found), S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(index, 2u);
    // The view's own item, handed out again with a reference each time.
    ComPtr<IAudioEffect> again;
    ASSERT_EQ(view->GetAt(2, again.put()), S_OK);
    EXPECT_EQ(again.get(), item.get());

    IAudioEffect* items[3] = {};
    UINT32 actual = 0;
    // Starting at 2 with room for 3, only items 2 and 3 exist, so actual is 2; each item handed
    // out holds a reference that the caller releases.
    ASSERT_EQ(view->GetMany(2, 3, items, &actual), S_OK);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(items[0], item.get());
    for (UINT32 i = 0; i < actual; ++i) items[i]->Release();
    // A start equal to the size returns no items and succeeds, and a start past it is out of
    // bounds.
    EXPECT_EQ(view->GetMany(4, 3, items, &actual), S_OK);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(view->GetMany(5, 3, items, &actual), OUT_OF_BOUNDS);
}

TEST_F(SimChain, AManagerFailsOnceItsEndpointWentAwayButItsHandlerCanBeRemoved) {
    sim::add_endpoint({.id = u"mic", .chain = {{.types = {1}}}});
    load();
    auto manager = manager_of(u"mic");
    Handler handler;
    EventRegistrationToken token{};
    ASSERT_EQ(manager->add_AudioCaptureEffectsChanged(&handler, &token), S_OK);
    // Unplugging is delivered on the simulator's threads; wait_for_deliveries is needed before the
    // manager can be seen failing.
    sim::set_endpoint_state(u"mic", DEVICE_STATE_UNPLUGGED);
    ASSERT_TRUE(sim::wait_for_deliveries());

    ComPtr<IVectorView_AudioEffect> view;
    EXPECT_EQ(manager->GetAudioCaptureEffects(view.put()), INVALIDATED);
    Handler second;
    EventRegistrationToken second_token{};
    EXPECT_EQ(manager->add_AudioCaptureEffectsChanged(&second, &second_token), INVALIDATED);
    // A failed add takes no reference on the handler.
    EXPECT_EQ(second.references, 1);
    // Removal still works on the failed manager and releases the handler, so its count goes back
    // to 1.
    EXPECT_EQ(manager->remove_AudioCaptureEffectsChanged(token), S_OK);
    EXPECT_EQ(handler.references, 1);
}

TEST_F(SimChain, AnInvalidatedEndpointsManagersFailAfterTheirHandlersHearOfItWhileNewOnesWork) {
    sim::add_endpoint({.id = u"mic", .chain = {{.types = {1}}}});
    load();
    auto manager = manager_of(u"mic");
    Handler handler;
    EventRegistrationToken token{};
    ASSERT_EQ(manager->add_AudioCaptureEffectsChanged(&handler, &token), S_OK);
    // The handler hears of the invalidation once, then the old manager returns INVALIDATED while a
    // manager made afterwards for the same endpoint reads its list.
    sim::invalidate_endpoint(u"mic");
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(handler.calls, 1);

    ComPtr<IVectorView_AudioEffect> view;
    EXPECT_EQ(manager->GetAudioCaptureEffects(view.put()), INVALIDATED);
    auto fresh = manager_of(u"mic");
    ComPtr<IVectorView_AudioEffect> fresh_view;
    EXPECT_EQ(fresh->GetAudioCaptureEffects(fresh_view.put()), S_OK);
    EXPECT_EQ(manager->remove_AudioCaptureEffectsChanged(token), S_OK);
}

TEST_F(SimChain, TheDemoChangeFiresAfterTheHandlerIsAddedOnASimThreadAndHandlersAreHeldUntilRemoved) {
    load();
    auto manager = manager_of(LINE_IN);
    auto communications = manager_of(LINE_IN, 1);
    Handler handler, other;
    EventRegistrationToken token{}, other_token{};
    // Adding the handler takes a reference, so its count goes from 1 to 2.
    ASSERT_EQ(manager->add_AudioCaptureEffectsChanged(&handler, &token), S_OK);
    EXPECT_EQ(handler.references, 2);
    EXPECT_EQ(types_of(manager.get()), (std::vector<std::int32_t>{3, 0})); // not before the delay
    ASSERT_EQ(communications->add_AudioCaptureEffectsChanged(&other, &other_token), S_OK);
    // Tokens are unique across managers, which lets the wrong-manager removal below be told apart.
    EXPECT_NE(token.value, other_token.value);
    EXPECT_EQ(sim::chain_handlers(), 2);

    ASSERT_TRUE(sim::wait_for_deliveries());
    // Each addition scheduled the change once: noise suppression came and went.
    EXPECT_EQ(handler.calls, 2);
    EXPECT_EQ(other.calls, 2);
    // The handler was never called on the test's own thread, and each call's sender was the
    // manager it was added to.
    EXPECT_EQ(handler.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(handler.senders, (std::set<IAudioCaptureEffectsManager*>{manager.get()}));
    EXPECT_EQ(types_of(manager.get()), (std::vector<std::int32_t>{3, 0}));
    // After the change came and went, the category 1 list has the same types as before, {1, 2, 3,
    // 42}, in a different order.
    EXPECT_EQ(types_of(communications.get()), (std::vector<std::int32_t>{1, 3, 42, 2}));

    // A token from another manager, or one never handed out, still returns S_OK and releases
    // nothing.
    EXPECT_EQ(manager->remove_AudioCaptureEffectsChanged(EventRegistrationToken{other_token.value}), S_OK);
    EXPECT_EQ(other.references, 2); // another manager's token removes nothing
    EXPECT_EQ(manager->remove_AudioCaptureEffectsChanged(EventRegistrationToken{12345}), S_OK);
    EXPECT_EQ(manager->remove_AudioCaptureEffectsChanged(token), S_OK);
    EXPECT_EQ(handler.references, 1);
    EXPECT_EQ(communications->remove_AudioCaptureEffectsChanged(other_token), S_OK);
    // chain_handlers counts handlers over all managers, so it returns to 0 only after both
    // removals.
    EXPECT_EQ(sim::chain_handlers(), 0);
}

TEST_F(SimChain, BurstsAndScriptedChangesReachTheHandlersOfTheEndpointOnly) {
    sim::add_endpoint({.id = u"mic", .chain = {{.types = {1}}}});
    sim::add_endpoint({.id = u"other", .chain = {{.types = {1}}}});
    load();
    auto first = manager_of(u"mic");
    auto second = manager_of(u"mic", 1, 1);
    auto elsewhere = manager_of(u"other");
    Handler a, b, c;
    EventRegistrationToken ta{}, tb{}, tc{};
    ASSERT_EQ(first->add_AudioCaptureEffectsChanged(&a, &ta), S_OK);
    ASSERT_EQ(second->add_AudioCaptureEffectsChanged(&b, &tb), S_OK);
    ASSERT_EQ(elsewhere->add_AudioCaptureEffectsChanged(&c, &tc), S_OK);

    // A burst of 5 reaches both managers of the endpoint whatever their category and mode, and
    // none on the other endpoint.
    sim::notify_chain_changed(u"mic", 5);
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(a.calls, 5);
    EXPECT_EQ(b.calls, 5);
    EXPECT_EQ(c.calls, 0);

    // A change made through change_chain fires once and the manager then reads the new list.
    sim::change_chain(u"mic", [](audio_model::Endpoint& e) { e.chain = {{.types = {19, 2}}}; });
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(a.calls, 6);
    EXPECT_EQ(types_of(first.get()), (std::vector<std::int32_t>{19, 2}));
    // With false the list changes without an event: the count stays at 6, yet the list reads
    // empty.
    sim::change_chain(u"mic", [](audio_model::Endpoint& e) { e.chain.clear(); }, false);
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(a.calls, 6);
    EXPECT_TRUE(types_of(first.get()).empty());

    EXPECT_EQ(first->remove_AudioCaptureEffectsChanged(ta), S_OK);
    sim::notify_chain_changed(u"mic");
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(a.calls, 6);
    // b got 5 from the burst, 1 from the first change_chain and 1 from this notification, 7 in
    // all; a was removed and stays at 6.
    EXPECT_EQ(b.calls, 7);
    EXPECT_EQ(second->remove_AudioCaptureEffectsChanged(tb), S_OK);
    EXPECT_EQ(elsewhere->remove_AudioCaptureEffectsChanged(tc), S_OK);
}

TEST_F(SimChain, AHandlerOfTheApplicationsOwnDeclarationIsHeldInvokedAndReleased) {
    // A scripted change after 10 ms, in addition to the burst sent below.
    sim::add_endpoint({.id = u"mic", .chain = {{.types = {1}}}, .chain_change = audio_model::ChainChange{
                                                                     .delay = std::chrono::milliseconds(10),
                                                                     .toggled = 2}});
    load();
    auto manager = manager_of(u"mic");
    ApplicationsHandler handler;
    EventRegistrationToken token{};
    ASSERT_EQ(manager->add_AudioCaptureEffectsChanged(handler.as_delegate(), &token), S_OK);
    // A count of 2 shows the platform took a reference through the application's declaration.
    EXPECT_EQ(handler.references, 2);
    sim::notify_chain_changed(u"mic", 3);
    ASSERT_TRUE(sim::wait_for_deliveries());
    EXPECT_EQ(handler.calls, 4); // the scripted change and the burst
    EXPECT_EQ(manager->remove_AudioCaptureEffectsChanged(token), S_OK);
    EXPECT_EQ(handler.references, 1);
}

// Each step of reading the chain, from loading the module on; the first
// failure ends the walk and cleans up what it made.
struct Failure {
    // The step names the call that failed, and result is its value; the defaulted == lets optional
    // results be compared in EXPECT_EQ.
    std::string step;
    HRESULT result;
    bool operator==(const Failure&) const = default;
};

// Uses only the two entry points it needs and reads each part of the list once. When the load
// fails, the Win32 code from GetLastError is returned cast to an HRESULT, not converted.
std::optional<Failure> walk(std::u16string_view endpoint, Handler& handler) {
    HMODULE module = LoadLibraryExA("combase.dll", nullptr, 0);
    if (!module) return Failure{"load", static_cast<HRESULT>(GetLastError())};
    std::optional<Failure> failure;
    const auto proc = GetProcAddress(module, "RoGetActivationFactory");
    const auto reference = GetProcAddress(module, "WindowsCreateStringReference");
    if (!proc || !reference) {
        failure = Failure{"proc", static_cast<HRESULT>(GetLastError())};
    } else {
        const auto get_factory =
            reinterpret_cast<RoGetActivationFactoryFunction>(reinterpret_cast<void (*)()>(proc));
        const auto create_reference =
            reinterpret_cast<WindowsCreateStringReferenceFunction>(reinterpret_cast<void (*)()>(reference));
        // Only the first failure is kept; because the calls are chained with &&, a failure also
        // stops every call after it.
        const auto step = [&](const char* name, HRESULT hr) {
            if (FAILED(hr) && !failure) failure = Failure{name, hr};
            return SUCCEEDED(hr);
        };
        const std::u16string class_name(CLASS_NAME);
        const std::u16string device_id = device_interface(endpoint);
        HSTRING_HEADER class_header{}, device_header{};
        HSTRING class_string = nullptr, device_string = nullptr;
        ComPtr<IAudioEffectsManagerStatics> statics;
        ComPtr<IAudioCaptureEffectsManager> manager;
        ComPtr<IVectorView_AudioEffect> view;
        ComPtr<IAudioEffect> effect;
        EventRegistrationToken token{};
        UINT32 size = 0;
        IAudioEffect* many[1] = {};
        UINT32 actual = 0;
        UINT32 index = 0;
        boolean found = 0;
        AudioEffectType type{};
        // Removal runs only when the handler was added, and the list is read only after that.
        const bool added =
            step("reference", create_reference(class_name.c_str(), static_cast<UINT32>(class_name.size()),
                                               &class_header, &class_string)) &&
            step("factory", get_factory(class_string, published::IID_IAudioEffectsManagerStatics,
                                        statics.put_void())) &&
            step("reference", create_reference(device_id.c_str(), static_cast<UINT32>(device_id.size()),
                                               &device_header, &device_string)) &&
            step("create", statics->CreateAudioCaptureEffectsManagerWithMode(
                               device_string, MediaCategory::Other, AudioProcessing::Default, manager.put())) &&
            step("add", manager->add_AudioCaptureEffectsChanged(&handler, &token));
        const bool read = added && step("list", manager->GetAudioCaptureEffects(view.put())) &&
                          step("size", view->get_Size(&size)) && step("at", view->GetAt(0, effect.put())) &&
                          step("type", effect->get_AudioEffectType(&type)) &&
                          step("index", view->IndexOf(effect.get(), &index, &found)) &&
                          step("many", view->GetMany(0, 1, many, &actual));
        // The item from GetMany carries a reference of its own; the owners release the rest at the
        // end of this block, and the string references need no delete.
        if (read) many[0]->Release();
        if (added) step("remove", manager->remove_AudioCaptureEffectsChanged(token));
    }
    // The owners above are destroyed with their block, before the module is freed, and the module
    // is freed on every path after a successful load.
    FreeLibrary(module);
    return failure;
}

TEST_F(SimChain, EveryCallFailsAsInjectedAndTheWalkLeavesNothingBehind) {
    sim::add_endpoint({.id = u"mic", .chain = {{.types = {1, 2}}}});
    Handler handler;
    // A clean walk first shows that failures below come only from the injections.
    ASSERT_EQ(walk(u"mic", handler), std::nullopt);
    EXPECT_EQ(leftovers(), "");
    const struct {
        sim::Call call;
        int occurrence;
        Failure failure;
    } cases[] = {
        {sim::Call::LoadRuntimeModule, 1, {"load", static_cast<HRESULT>(ERROR_ACCESS_DENIED)}},
        {sim::Call::GetProcAddress, 2, {"proc", static_cast<HRESULT>(PROC_NOT_FOUND)}},
        {sim::Call::CreateStringReference, 2, {"reference", E_OUTOFMEMORY}},
        {sim::Call::RoGetActivationFactory, 1, {"factory", CLASS_NOT_REGISTERED}},
        {sim::Call::CreateCaptureEffectsManager, 1, {"create", ACCESS_DENIED}},
        {sim::Call::AddChainHandler, 1, {"add", E_FAIL}},
        {sim::Call::GetAudioCaptureEffects, 1, {"list", INVALIDATED}},
        {sim::Call::VectorGetSize, 1, {"size", E_FAIL}},
        {sim::Call::VectorGetAt, 1, {"at", OUT_OF_BOUNDS}},
        {sim::Call::GetAudioEffectType, 1, {"type", E_FAIL}},
        {sim::Call::VectorIndexOf, 1, {"index", E_FAIL}},
        {sim::Call::VectorGetMany, 1, {"many", E_FAIL}},
    };
    // Occurrence 2 fails the second call of its kind: the lookup of WindowsCreateStringReference,
    // or the reference for the device id rather than the class name.
    for (const auto& c : cases) {
        // The load and lookup failures are injected as HRESULT_FROM_WIN32 of the code, but walk
        // reports the last error, so the expected value is the bare Win32 code.
        const HRESULT injected = c.call == sim::Call::LoadRuntimeModule || c.call == sim::Call::GetProcAddress
                                     ? HRESULT_FROM_WIN32(static_cast<DWORD>(c.failure.result))
                                     : c.failure.result;
        sim::inject(c.call, sim::fail(injected), c.occurrence);
        EXPECT_EQ(walk(u"mic", handler), c.failure) << c.failure.step;
        EXPECT_EQ(leftovers(), "") << c.failure.step;
    }
    // After every failed walk the handler's count is back to 1, since either the add failed or the
    // removal ran.
    EXPECT_EQ(handler.references, 1);

    // A failed removal leaves the handler added, held, and named by the ledger.
    sim::inject(sim::Call::RemoveChainHandler, sim::fail(E_UNEXPECTED));
    // Counting successful walks, this is the ninth manager and the eighth token: the clean walk,
    // the add case that made a manager without a token, six read cases and this one, with no
    // manager counted for the failed creation.
    EXPECT_EQ(walk(u"mic", handler), (Failure{"remove", E_UNEXPECTED}));
    EXPECT_EQ(handler.references, 2);
    EXPECT_THAT(leftovers(),
                HasSubstr("handler not removed: AudioCaptureEffectsChanged on capturemanager#9 (token 8)\n"));
    // The reset drops the handler left added; the apartment is entered again so that TearDown's
    // CoUninitialize balances.
    sim::reset();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

// Each leak builds its own system, does TearDown's releases by hand, waits for deliveries and then
// checks that the ledger names what was left.
TEST_F(SimChain, TheLedgerNamesEveryKindOfLeftover) {
    const struct {
        const char* what;
        std::function<void(SimChain&)> leak;
        std::string problem;
    } leaks[] = {
        {"module", [](SimChain&) { LoadLibraryExA("combase.dll", nullptr, 0); },
         "module not freed: combase.dll (loaded 1 times more)\n"},
        {"factory", [](SimChain& t) { t.load(); static_cast<void>(t.factory.detach()); },
         "live reference: factory#1 (1)\n"},
        {"manager",
         [](SimChain& t) {
             t.load();
             static_cast<void>(t.manager_of(LINE_IN).detach());
         },
         "live reference: capturemanager#1 (1)\n"},
        {"list and item",
         [](SimChain& t) {
             t.load();
             auto manager = t.manager_of(LINE_IN);
             IVectorView_AudioEffect* view = nullptr;
             manager->GetAudioCaptureEffects(&view);
             IAudioEffect* item = nullptr;
             view->GetAt(0, &item);
         },
         // The view holds its items; the item handed out has the caller's reference too.
         "live reference: audioeffect#1 (2)\nlive reference: audioeffect#2 (1)\nlive reference: vectorview#1 (1)\n"},
        {"handler",
         [](SimChain& t) {
             t.load();
             // Static because the registration that is left keeps pointing at the handler after
             // the lambda returns.
             static Handler handler;
             EventRegistrationToken token{};
             t.manager_of(LINE_IN)->add_AudioCaptureEffectsChanged(&handler, &token);
         },
         "handler not removed: AudioCaptureEffectsChanged on capturemanager#1 (token 1)\n"},
        {"string",
         [](SimChain& t) {
             t.load();
             HSTRING name = nullptr;
             t.factory->GetRuntimeClassName(&name);
         },
         "string not deleted: hstring#1\n"},
    };
    // Only the expected line is matched, since a leak such as an unreleased manager can leave more
    // behind.
    for (const auto& l : leaks) {
        sim::reset();
        sim::install_demo_system();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        l.leak(*this);
        factory.reset();
        loaded.reset();
        CoUninitialize();
        ASSERT_TRUE(sim::wait_for_deliveries());
        EXPECT_THAT(leftovers(), HasSubstr(l.problem)) << l.what;
    }
    // Clears this loop's leftovers and enters an apartment again, so that TearDown's check finds
    // nothing.
    sim::reset();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

} // namespace
