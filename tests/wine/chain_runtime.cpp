// Loads the Windows Runtime's entry points as the chain source does and
// reports what they answer on the platform it runs on, one line each:
//
//   reference <text> <length>   a string reference to the capture effects
//                               manager's class name, read back by the runtime
//   empty <null|not null>       a string reference to the empty text
//   factory 0xXXXXXXXX          RoGetActivationFactory's result for that class
//
// Output is UTF-8 with LF line ends; a failed step prints a line on standard
// error and exits with code 2.
#include <chain/runtime.hpp>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

namespace chain = sonoquery::chain;

void write_out(HANDLE handle, std::string_view bytes) {
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void print(std::string_view line) { write_out(GetStdHandle(STD_OUTPUT_HANDLE), std::string(line) + "\n"); }

std::string hex_code(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

int fail(std::string_view step, HRESULT hr) {
    write_out(GetStdHandle(STD_ERROR_HANDLE), "chain_runtime: " + std::string(step) + " failed with " +
                                                  hex_code(hr) + "\n");
    return 2;
}

std::string read_back(const chain::Runtime& runtime, HSTRING string) {
    UINT32 length = 0;
    const PCWSTR text = runtime.get_string_raw_buffer(string, &length);
    std::string ascii;
    for (UINT32 i = 0; i < length; ++i) ascii += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return ascii + " " + std::to_string(length);
}

int check(const chain::Runtime& runtime) {
    const auto& name = chain::AUDIO_EFFECTS_MANAGER_CLASS;
    const platform::WideString class_name(name.data(), name.size() - 1);
    chain::StringReference reference;
    if (auto referred = reference.refer_to(runtime, class_name); !referred)
        return fail("reference", referred.error().code());
    print("reference " + read_back(runtime, reference.get()));

    chain::StringReference empty;
    if (auto referred = empty.refer_to(runtime, platform::WideString()); !referred)
        return fail("empty", referred.error().code());
    print(empty.get() ? "empty not null" : "empty null");

    IInspectable* factory = nullptr;
    const HRESULT hr = runtime.get_activation_factory(reference.get(), chain::IID_IAudioEffectsManagerStatics,
                                                      reinterpret_cast<void**>(&factory));
    if (factory) factory->Release();
    print("factory " + hex_code(hr));
    return 0;
}

} // namespace

int main() {
    if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) return fail("CoInitializeEx", hr);
    int status = 0;
    if (auto runtime = chain::load_runtime())
        status = check(*runtime);
    else
        status = fail("load_runtime", runtime.error().code());
    CoUninitialize();
    return status;
}
