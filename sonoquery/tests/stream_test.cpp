// The stream query with a category and raw mode, and the endpoint listing of
// the query library: what each stream gets, and the apartment that is refused.
#include <sonoquery/query.hpp>
#include <sonoquery/stream.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sonoquery {

// Failures show the records, not their bytes.
void PrintTo(const EffectRecord& record, std::ostream* out) {
    *out << "{";
    // Prints only Data1 in hex, which is enough to tell the guid_of constants apart since they
    // differ only there; std::dec then puts the stream back to decimal for the state.
    if (record.id) *out << std::hex << record.id->Data1 << std::dec;
    else *out << "(no id)";
    *out << " " << record.name.value_or("(none)") << " state "
         << record.state << (record.can_set_state ? " settable" : "") << "}";
}
// Marks a chain-sourced list with a "chain " prefix and a raw one with "raw", so a mismatch in
// source or mode shows in the failure message.
void PrintTo(const StreamEffects& stream, std::ostream* out) {
    *out << (stream.source == EffectsSource::Chain ? "chain " : "") << (stream.raw ? "raw [" : "[");
    for (const auto& record : stream.effects) PrintTo(record, out);
    *out << "]";
}

} // namespace sonoquery

namespace {

using sonoquery::EffectRecord;
using sonoquery::StreamEffects;
using sonoquery::StreamOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr GUID guid_of(std::uint32_t data1) {
    return {data1, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
}
constexpr GUID AEC = guid_of(0x6F64ADBE);
constexpr GUID NOISE_SUPPRESSION = guid_of(0x6F64ADBF);
constexpr GUID AGC = guid_of(0x6F64ADC0);
constexpr GUID BEAMFORMING = guid_of(0x6F64ADC1);
// Its records are expected with no name, unlike the guid_of constants above.
constexpr GUID UNNAMED = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr auto STREAM = sonoquery::EffectsSource::Stream;

// The endpoint is registered under ID and queried as ID_UTF8; they must match character for
// character.
constexpr char16_t ID[] = u"{0.0.1.00000000}.{7c1d2e3f-stream}";
constexpr char ID_UTF8[] = "{0.0.1.00000000}.{7c1d2e3f-stream}";

// A microphone whose streams differ by category and mode.
audio_model::Endpoint microphone() {
    // Four lists: the default one (an on AEC and an unnamed record in state 7), Communications (a
    // settable on AEC, noise suppression and a settable off AGC), Speech (beamforming) and a raw
    // list with an off AGC. The third argument to sim::effect is what the records show as
    // settable. GameChat is a category the endpoint refuses.
    return {.id = ID,
            .name = u"Microphone",
            .lists = {{.effects = {sim::effect(AEC, true), sim::effect_with_state(UNNAMED, 7)}},
                      {.category = AudioCategory_Communications,
                       .effects = {sim::effect(AEC, true, TRUE), sim::effect(NOISE_SUPPRESSION, true),
                                   sim::effect(AGC, false, TRUE)}},
                      {.category = AudioCategory_Speech, .effects = {sim::effect(BEAMFORMING, true)}},
                      {.raw = true, .effects = {sim::effect(AGC, false)}}},
            .refused_categories = {AudioCategory_GameChat}};
}

// Field order is id, name, state, settable; the tests compare whole records, so all four must
// match.
EffectRecord record(const GUID& id, std::optional<std::string> name, std::uint32_t state, bool settable) {
    return {id, std::move(name), state, settable};
}

class Stream : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        // Messages also persist across tests, so they are cleared alongside the sim.
        sim::clear_messages();
    }
};

struct StreamCase {
    const char* name;
    StreamOptions options;
    StreamEffects expected;
};

TEST_F(Stream, EachCategoryAndModeGetsItsOwnRecordsInDetail) {
    // An on effect reads as state 1 and other states pass through unchanged, as the 7 shows.
    const StreamEffects other{false, STREAM, {record(AEC, "aec", 1, false), record(UNNAMED, std::nullopt, 7, false)}};
    // Media has no list of its own and gets the default list; in raw mode the category makes no
    // difference, so raw communications gets the raw list too.
    const StreamCase cases[] = {
        {"other", {}, other},
        {"communications", {AudioCategory_Communications, false},
         {false,
          STREAM,
          {record(AEC, "aec", 1, true), record(NOISE_SUPPRESSION, "noise_suppression", 1, false),
           record(AGC, "agc", 0, true)}}},
        {"speech", {AudioCategory_Speech, false}, {false, STREAM, {record(BEAMFORMING, "beamforming", 1, false)}}},
        {"media, which has no list of its own", {AudioCategory_Media, false}, other},
        {"raw", {AudioCategory_Other, true}, {true, STREAM, {record(AGC, "agc", 0, false)}}},
        {"raw communications", {AudioCategory_Communications, true}, {true, STREAM, {record(AGC, "agc", 0, false)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets and re-adds the endpoint so its trace and ledger cover only this query.
        sim::reset();
        sim::add_endpoint(microphone());

        auto stream = sonoquery::query_stream(ID_UTF8, c.options);

        ASSERT_TRUE(stream.has_value()) << sonoquery::display_text(stream.error());
        EXPECT_EQ(*stream, c.expected);
        EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(Stream, RefusedRawRequestFallsBackAndKeepsTheCategory) {
    auto mic = microphone();
    // The endpoint refuses raw mode with E_INVALIDARG, so the first client's SetClientProperties
    // fails and a second client is opened without raw.
    mic.raw_refusal = E_INVALIDARG;
    sim::add_endpoint(std::move(mic));

    auto stream = sonoquery::query_stream(ID_UTF8, {AudioCategory_Communications, true});

    ASSERT_TRUE(stream.has_value()) << sonoquery::display_text(stream.error());
    EXPECT_FALSE(stream->raw);
    // Three records are the Communications list, showing the category survived the fallback.
    EXPECT_EQ(stream->effects.size(), 3u);
    // Both calls carry the same category; only Options drops from 1 to 0, and the second call is
    // on a new client.
    EXPECT_THAT(sim::trace_lines_of({"SetClientProperties"}),
                ElementsAre(HasSubstr("client#1 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 "
                                      "eCategory=3 Options=1) -> 0x80070057"),
                            HasSubstr("client#2 IAudioClient2::SetClientProperties(cbSize=16 bIsOffload=0 "
                                      "eCategory=3 Options=0) -> 0x00000000")));
    EXPECT_EQ(sim::ledger_problems(), "");
}

TEST_F(Stream, CategoryThePlatformRefusesIsTheClientSetupsError) {
    sim::add_endpoint(microphone());

    // GameChat is in refused_categories, so SetClientProperties fails and the error keeps the
    // empty message it came with.
    auto stream = sonoquery::query_stream(ID_UTF8, {AudioCategory_GameChat, false});

    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
    EXPECT_EQ(sonoquery::display_text(stream.error()),
              "failed to set client properties Error { code: HRESULT(0x80070057), message: \"\" }");
    EXPECT_EQ(sim::ledger_problems(), "");
}

// Other without raw mode is sonoquery's own query: the same calls, the same
// names, and before the client the check of the endpoint's data flow.
TEST_F(Stream, DefaultStreamMakesTheEffectsQuerysCallsAndNames) {
    sim::add_endpoint(microphone());
    auto report = sonoquery::query_effects(ID_UTF8);
    ASSERT_TRUE(report.has_value());
    // query_effects's calls, with query_stream's three extra device calls spliced in just before
    // Activate, must equal query_stream's trace line for line.
    auto query_calls = sim::trace_lines();
    const auto activate = std::ranges::find_if(query_calls, [](const std::string& line) {
        return line.find("IMMDevice::Activate") != std::string::npos;
    });
    ASSERT_NE(activate, query_calls.end());
    query_calls.insert(activate, {"device#1 QueryInterface(IID_IMMEndpoint) -> 0x00000000",
                                  "device#1 IMMEndpoint::GetDataFlow(-> 1) -> 0x00000000", "device#1 Release() -> 1"});
    // Resetting restarts the trace and the object numbering, so the second run's lines can be
    // compared with the first's.
    sim::reset();
    sim::add_endpoint(microphone());

    auto stream = sonoquery::query_stream(ID_UTF8, {});

    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(sim::trace_lines(), query_calls);
    // report_of turns the detailed records back into the names query_effects reports.
    const auto names = sonoquery::report_of(*stream);
    EXPECT_EQ(names.active, report->active);
    EXPECT_EQ(names.available, report->available);
}

// A render endpoint's ID, and the data flow that cannot be read: an error,
// and nothing held.
TEST_F(Stream, OnlyACaptureEndpointHasACaptureStream) {
    constexpr char16_t SPEAKERS[] = u"{0.0.0.00000000}.{speakers}";
    struct Case {
        const char* name;
        const char* id;
        std::function<void()> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"render endpoint", "{0.0.0.00000000}.{speakers}", [] {}, "not a capture endpoint: {0.0.0.00000000}.{speakers}"},
        {"data flow refused", ID_UTF8,
         [] { sim::inject(sim::Call::GetDataFlow, sim::fail(E_FAIL, {.description = u"no flow"})); },
         "no flow (0x80004005)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::add_endpoint(microphone());
        // A render endpoint alongside the microphone, so the first case's ID resolves to a real
        // device that is then refused for its flow.
        sim::add_endpoint({.id = SPEAKERS, .flow = eRender, .lists = {{.effects = {sim::effect(AEC, true)}}}});
        c.arrange();
        {
            // The result is destroyed at the end of this block, before the ledger is checked, so
            // whatever the error value held is covered too.
            auto stream = sonoquery::query_stream(c.id, {});

            ASSERT_FALSE(stream.has_value());
            EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
            EXPECT_EQ(sonoquery::display_text(stream.error()), c.error);
            // In both cases the query stops before any client is activated.
            EXPECT_TRUE(sim::trace_lines_of({"IMMDevice::Activate"}).empty());
        }
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(Stream, ReportNamesOnlyStateOneAsActiveAndKeepsRepeats) {
    // Active takes only named records in state exactly 1; available takes every named record
    // whatever its state, in order and with repeats. The unnamed record is in neither, and states
    // 2, 0 and 0xFFFFFFFF are not active.
    const StreamEffects stream{false,
                               STREAM,
                               {record(AGC, "agc", 1, false), record(AEC, "aec", 2, true),
                                record(UNNAMED, std::nullopt, 1, false), record(AGC, "agc", 0xFFFFFFFF, false),
                                record(AGC, "agc", 1, true)}};
    const auto names = sonoquery::report_of(stream);
    EXPECT_EQ(names.active, (std::vector<std::string>{"agc", "agc"}));
    EXPECT_EQ(names.available, (std::vector<std::string>{"agc", "aec", "agc", "agc"}));
}

TEST_F(Stream, ListsTheActiveCaptureEndpoints) {
    sim::add_endpoint(microphone());
    // default_for makes the second endpoint the communications default, which the listing reports
    // as its only role.
    sim::add_endpoint({.id = u"{0.0.1.00000000}.{second}", .name = u"Second", .default_for = {eCommunications}});

    auto listed = sonoquery::list_endpoints();

    ASSERT_TRUE(listed.has_value()) << sonoquery::display_text(listed.error());
    using win_audio_device::Role;
    // Endpoints come out in the order they were added, with their IDs in UTF-8.
    EXPECT_EQ(*listed, (std::vector<win_audio_device::CaptureEndpoint>{
                           // Without values of the facts: no form factor, enhancements applied, raw support unknown.
                           {ID_UTF8, "Microphone", {}, std::nullopt, true, std::nullopt},
                           {"{0.0.1.00000000}.{second}", "Second", {Role::Communications}, std::nullopt, true, std::nullopt}}));
    EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
    EXPECT_EQ(sim::ledger_problems(), "");
}

// A thread in a single-threaded apartment gets an error value, and the process goes on.
TEST_F(Stream, ThreadThatCannotEnterTheMultithreadedApartmentGetsAnError) {
    sim::add_endpoint(microphone());
    // Each entry point is called in turn with the thread already in a single-threaded apartment.
    const std::pair<const char*, std::function<std::string()>> calls[] = {
        {"query_stream",
         [] {
             auto r = sonoquery::query_stream(ID_UTF8, {});
             return r ? std::string("success") : sonoquery::display_text(r.error());
         }},
        {"list_endpoints",
         [] {
             auto r = sonoquery::list_endpoints();
             return r ? std::string("success") : sonoquery::display_text(r.error());
         }},
        {"EffectsWatch::open",
         [] {
             auto r = sonoquery::EffectsWatch::open(ID_UTF8, {});
             return r ? std::string("success") : sonoquery::display_text(r.error());
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The test enters the single-threaded apartment itself and leaves it after the call, so
        // each entry point meets it fresh.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // Clearing the trace drops the test's own CoInitializeEx, leaving only the entry point's
        // calls.
        sim::clear_trace();

        const std::string error = call();

        // The error is only the code, and the call's attempt to join the multithreaded apartment
        // (co_init 0) is followed by no CoUninitialize, since that attempt failed.
        EXPECT_EQ(error, "0x80010106");
        EXPECT_EQ(sim::trace_lines_of({"CoInitializeEx", "CoUninitialize"}),
                  (std::vector<std::string>{"CoInitializeEx(reserved=null co_init=0x00000000) -> 0x80010106"}));
        CoUninitialize();
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// ---- The chain: the Windows Runtime's capture effects manager ----------------------

constexpr char16_t LINE_IN[] = u"{0.0.1.00000000}.{line-in}";
constexpr char LINE_IN_UTF8[] = "{0.0.1.00000000}.{line-in}";
constexpr auto CHAIN = sonoquery::EffectsSource::Chain;
constexpr GUID EQUALIZER = guid_of(0x6F64ADC3);
constexpr GUID DEEP_NOISE_SUPPRESSION = guid_of(0x6F64ADD0);
// Published codes, this test's own copies.
constexpr HRESULT CLASS_NOT_REGISTERED = static_cast<HRESULT>(0x80040154);
constexpr HRESULT PROC_NOT_FOUND = static_cast<HRESULT>(0x8007007F);
constexpr HRESULT ACCESS_DENIED = static_cast<HRESULT>(0x80070005);

// An input without an effects manager whose chain lists, by media category
// and mode, the effect type numbers: every category [agc, other];
// communications (1) [aec, noise suppression, agc, 42]; raw mode nothing.
audio_model::Endpoint line_in() {
    // No effects manager, so the stream's GetService for IAudioEffectsManager is refused and auto
    // turns to the chain.
    return {.id = LINE_IN,
            .name = u"Line In",
            .has_effects_manager = false,
            .chain = {{.types = {3, 0}}, {.category = 1, .types = {1, 2, 3, 42}}, {.mode = 1}}};
}

// Chain records are always on (state 1) and never settable; only the id and name vary.
EffectRecord chain_record(std::optional<GUID> id, std::optional<std::string> name) {
    return {id, std::move(name), 1, false};
}
const std::vector<EffectRecord> LINE_IN_EVERY_CATEGORY = {chain_record(AGC, "agc"),
                                                          chain_record(std::nullopt, std::nullopt)};

// The creation the platform was asked for: the device interface ID of the
// endpoint, the media category and the mode.
std::string creation(const char* endpoint, int category, int mode) {
    // The expected trace text of CreateAudioCaptureEffectsManagerWithMode: the endpoint ID inside
    // the device interface path, escaped as the trace prints it, then the numeric media category
    // and mode.
    return std::string(R"(device="\\\\?\\SWD#MMDEVAPI#)") + endpoint +
           R"(#{2eef81be-33fa-4800-9670-1cd474972c3f}" category=)" + std::to_string(category) +
           " mode=" + std::to_string(mode);
}

// Index of the first trace line containing text, or -1 when there is none.
std::ptrdiff_t first_line_with(std::string_view text) {
    const auto lines = sim::trace_lines();
    const auto it = std::ranges::find_if(lines, [&](const std::string& line) { return line.contains(text); });
    return it == lines.end() ? -1 : it - lines.begin();
}

TEST_F(Stream, AutoTakesTheChainOnceTheStreamHasNoEffectsManager) {
    sim::add_endpoint(line_in());

    auto stream = sonoquery::query_stream(LINE_IN_UTF8, {});

    ASSERT_TRUE(stream.has_value()) << sonoquery::display_text(stream.error());
    // Other without raw asks the chain for category 0 and mode 0, which gets the every-category
    // types 3 and 0: agc and a record with neither id nor name.
    EXPECT_EQ(*stream, (StreamEffects{false, CHAIN, LINE_IN_EVERY_CATEGORY}));
    EXPECT_THAT(sim::trace_lines_of({"CreateAudioCaptureEffectsManagerWithMode"}),
                ElementsAre(HasSubstr(creation(LINE_IN_UTF8, 0, 0))));
    // The client is given back before the runtime is loaded.
    const auto refused = first_line_with("GetService(riid=IID_IAudioEffectsManager) -> 0x80004002");
    const auto released = first_line_with("client#1 Release() -> 0");
    const auto loaded = first_line_with("LoadLibraryExA");
    // -1 below the first index proves the refusal was traced; the later comparisons then prove the
    // other two lines exist and come in this order.
    EXPECT_LT(-1, refused);
    EXPECT_LT(refused, released);
    EXPECT_LT(released, loaded);
    EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
    EXPECT_EQ(sim::ledger_problems(), "");
}

// The chain chosen opens no client; under auto the chain gets the category and
// the raw request the stream was asked for.
TEST_F(Stream, TheChainIsAskedForTheStreamsMediaCategoryAndMode) {
    using sonoquery::SourceChoice;
    // category and mode are the numbers the chain creation must carry for the stream's options.
    struct Case {
        const char* name;
        audio_model::Endpoint endpoint;
        StreamOptions options;
        int category; // the media category asked for
        int mode;
        StreamEffects expected;
    };
    const std::vector<EffectRecord> communications = {chain_record(AEC, "aec"),
                                                      chain_record(NOISE_SUPPRESSION, "noise_suppression"),
                                                      chain_record(AGC, "agc"), chain_record(std::nullopt, std::nullopt)};
    // The microphone with line_in's chain under the line-in ID: chosen explicitly, the chain
    // answers even though this stream has an effects manager.
    auto chained_microphone = microphone();
    chained_microphone.id = LINE_IN;
    chained_microphone.chain = line_in().chain;
    // The cases map Other to 0, Communications to 1, Media to 2, GameChat to 3, Speech to 4 and
    // categories 12, 13 and 14 to 5, 6 and 7; raw gives mode 1, whose list is empty. A category
    // without its own list, such as GameChat, gets the every-category list.
    const Case cases[] = {
        {"other", line_in(), {.source = SourceChoice::Chain}, 0, 0, {false, CHAIN, LINE_IN_EVERY_CATEGORY}},
        {"communications", line_in(), {AudioCategory_Communications, false, SourceChoice::Chain}, 1, 0,
         {false, CHAIN, communications}},
        {"game chat", line_in(), {AudioCategory_GameChat, false, SourceChoice::Chain}, 3, 0,
         {false, CHAIN, LINE_IN_EVERY_CATEGORY}},
        {"speech, raw", line_in(), {AudioCategory_Speech, true, SourceChoice::Chain}, 4, 1, {true, CHAIN, {}}},
        {"media", line_in(), {AudioCategory_Media, false, SourceChoice::Chain}, 2, 0,
         {false, CHAIN, LINE_IN_EVERY_CATEGORY}},
        {"far field speech", line_in(), {static_cast<AUDIO_STREAM_CATEGORY>(12), false, SourceChoice::Chain}, 5, 0,
         {false, CHAIN, LINE_IN_EVERY_CATEGORY}},
        {"uniform speech", line_in(), {static_cast<AUDIO_STREAM_CATEGORY>(13), false, SourceChoice::Chain}, 6, 0,
         {false, CHAIN, LINE_IN_EVERY_CATEGORY}},
        {"voice typing, raw", line_in(), {static_cast<AUDIO_STREAM_CATEGORY>(14), true, SourceChoice::Chain}, 7, 1,
         {true, CHAIN, {}}},
        {"a stream with an effects manager", chained_microphone, {.source = SourceChoice::Chain}, 0, 0,
         {false, CHAIN, LINE_IN_EVERY_CATEGORY}},
        {"auto, communications, raw", line_in(), {AudioCategory_Communications, true}, 1, 1, {true, CHAIN, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::add_endpoint(c.endpoint);

        auto stream = sonoquery::query_stream(LINE_IN_UTF8, c.options);

        ASSERT_TRUE(stream.has_value()) << sonoquery::display_text(stream.error());
        EXPECT_EQ(*stream, c.expected);
        EXPECT_THAT(sim::trace_lines_of({"CreateAudioCaptureEffectsManagerWithMode"}),
                    ElementsAre(HasSubstr(creation(LINE_IN_UTF8, c.category, c.mode))));
        // Only an explicit Chain choice skips the client; under auto the stream is activated once
        // before the chain, as in the last case.
        const bool chosen = c.options.source == SourceChoice::Chain;
        EXPECT_EQ(sim::trace_lines_of({"IMMDevice::Activate"}).size(), chosen ? 0u : 1u);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// Each listed type becomes a record that is on and cannot be set: the GUID of
// later builds where the type has one, and its name (every documented type has one).
TEST_F(Stream, ChainTypesWithoutAGuidHaveNoIdAndNoName) {
    auto endpoint = line_in();
    // Types traced through the expected records: 0 has no GUID; 3 is agc, 6 equalizer and 19
    // deep_noise_suppression; 20, 42, -1 and 0x7FFFFFFF get neither id nor name. Order is kept.
    endpoint.chain = {{.types = {0, 3, 6, 19, 20, 42, -1, 0x7FFFFFFF}}};
    sim::add_endpoint(endpoint);

    auto stream = sonoquery::query_stream(LINE_IN_UTF8, {.source = sonoquery::SourceChoice::Chain});

    ASSERT_TRUE(stream.has_value()) << sonoquery::display_text(stream.error());
    const auto none = chain_record(std::nullopt, std::nullopt);
    EXPECT_EQ(*stream, (StreamEffects{false, CHAIN,
                                      {none, chain_record(AGC, "agc"), chain_record(EQUALIZER, "equalizer"),
                                       chain_record(DEEP_NOISE_SUPPRESSION, "deep_noise_suppression"), none, none,
                                       none, none}}));
    const auto names = sonoquery::report_of(*stream);
    EXPECT_EQ(names.active, (std::vector<std::string>{"agc", "equalizer", "deep_noise_suppression"}));
    // Every chain record is in state 1 and the unnamed ones drop from both lists, so active and
    // available are the same.
    EXPECT_EQ(names.available, names.active);
}

// Under auto a system without the chain answers as before, and so does a
// stream whose GetService fails for another reason; chosen, the chain's
// failure is its own. A stream that works never touches the runtime.
TEST_F(Stream, AutoAnswersAsTheStreamUnlessOnlyItsEffectsManagerIsMissing) {
    using sonoquery::SourceChoice;
    // With category left at Other the only errors are stream or chain codes; a CategoryError is
    // expected exactly when a case sets another category.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        SourceChoice source;
        const char* outcome; // the error's text, or "chain" or "stream" for the line's source
        bool runtime_asked;  // LoadLibraryExA was called
        AUDIO_STREAM_CATEGORY category = AudioCategory_Other;
    };
    // Under auto only GetService's E_NOINTERFACE refusal brings in the chain; E_FAIL, or a success
    // with no manager, comes back as the error. When the runtime module, an entry point or the
    // class registration is missing, auto answers with the stream's 0x80004002; other chain
    // failures, such as access denied from the factory or the class code from the creation call
    // itself, come back as they are. Chosen explicitly, the chain reports its own code. Alerts has
    // no media category: the microphone's stream still answers, and otherwise the error comes
    // before the runtime is loaded.
    const Case cases[] = {
        {"a stream with an effects manager", [] { sim::add_endpoint(microphone()); }, SourceChoice::Auto, "stream",
         false},
        {"stream chosen", [] {}, SourceChoice::Stream, "0x80004002", false},
        {"GetService fails otherwise", [] { sim::inject(sim::Call::GetService, sim::fail(E_FAIL)); },
         SourceChoice::Auto, "0x80004005", false},
        {"GetService hands out nothing", [] { sim::inject(sim::Call::GetService, sim::null_out()); },
         SourceChoice::Auto, "0x00000000", false},
        {"no runtime, auto", [] { sim::set_runtime_module_present(false); }, SourceChoice::Auto, "0x80004002", true},
        {"no runtime, chain", [] { sim::set_runtime_module_present(false); }, SourceChoice::Chain, "0x8007007E",
         true},
        {"an entry point missing, auto",
         [] { sim::inject(sim::Call::GetProcAddress, sim::fail(PROC_NOT_FOUND), 2); },
         SourceChoice::Auto, "0x80004002", true},
        {"class not registered, auto", [] { sim::set_chain_class_registered(false); }, SourceChoice::Auto,
         "0x80004002", true},
        {"class not registered, chain", [] { sim::set_chain_class_registered(false); }, SourceChoice::Chain,
         "0x80040154", true},
        {"the factory fails otherwise, auto",
         [] { sim::inject(sim::Call::RoGetActivationFactory, sim::fail(ACCESS_DENIED)); }, SourceChoice::Auto,
         "0x80070005", true},
        // A category that the chain cannot take is an error of the chain only.
        {"alerts, a stream with an effects manager", [] { sim::add_endpoint(microphone()); }, SourceChoice::Auto,
         "stream", false, AudioCategory_Alerts},
        {"alerts, auto", [] {}, SourceChoice::Auto, "stream category 4 has no media category", false,
         AudioCategory_Alerts},
        {"alerts, chain", [] {}, SourceChoice::Chain, "stream category 4 has no media category", false,
         AudioCategory_Alerts},
        {"the class refuses the device, auto",
         [] { sim::inject(sim::Call::CreateCaptureEffectsManager, sim::fail(CLASS_NOT_REGISTERED)); },
         SourceChoice::Auto, "0x80040154", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::clear_messages();
        sim::add_endpoint(line_in());
        c.arrange();
        // The ID is chosen by a substring of the case name, so renaming those cases changes which
        // endpoint is queried.
        const char* id = std::string_view(c.name).contains("a stream with an effects manager") ? ID_UTF8 : LINE_IN_UTF8;

        auto stream = sonoquery::query_stream(id, {.category = c.category, .source = c.source});

        EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
        EXPECT_EQ(sim::trace_lines_of({"LoadLibraryExA"}).size(), c.runtime_asked ? 1u : 0u);
        if (stream) {
            EXPECT_EQ(stream->source == CHAIN ? "chain" : "stream", std::string(c.outcome));
        } else {
            EXPECT_EQ(sonoquery::display_text(stream.error()), c.outcome);
            EXPECT_EQ(std::holds_alternative<sonoquery::CategoryError>(stream.error()),
                      c.category != AudioCategory_Other);
        }
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// Each call along the chain made to fail or to hand out nothing: its error,
// and every object, string and module given back.
TEST_F(Stream, EveryFailureAlongTheChainIsOneErrorAndLeavesNothingHeld) {
    // occurrence picks which call of that kind, counting from 1, is given outcome; a null hand-out
    // with a success code is reported as 0x00000000.
    struct Step {
        sim::Call call;
        int occurrence;
        sim::Outcome outcome;
        const char* error;
    };
    // The steps cover the ID read, the module load, both entry-point lookups, both string
    // references, the factory, the creation, the effects call, the vector's size and items, and
    // the type of the second effect.
    const Step steps[] = {
        {sim::Call::GetId, 1, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::GetId, 1, sim::null_out(), "0x00000000"},
        {sim::Call::LoadRuntimeModule, 1, sim::fail(ACCESS_DENIED), "0x80070005"},
        {sim::Call::GetProcAddress, 1, sim::fail(PROC_NOT_FOUND), "0x8007007F"},
        {sim::Call::GetProcAddress, 2, sim::fail(PROC_NOT_FOUND), "0x8007007F"},
        {sim::Call::CreateStringReference, 1, sim::fail(E_OUTOFMEMORY), "0x8007000E"},
        {sim::Call::CreateStringReference, 2, sim::fail(E_INVALIDARG), "0x80070057"},
        {sim::Call::RoGetActivationFactory, 1, sim::fail(E_NOINTERFACE), "0x80004002"},
        {sim::Call::RoGetActivationFactory, 1, sim::null_out(), "0x00000000"},
        {sim::Call::CreateCaptureEffectsManager, 1, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::CreateCaptureEffectsManager, 1, sim::null_out(), "0x00000000"},
        {sim::Call::GetAudioCaptureEffects, 1, sim::fail(AUDCLNT_E_DEVICE_INVALIDATED), "0x88890004"},
        {sim::Call::GetAudioCaptureEffects, 1, sim::null_out(), "0x00000000"},
        {sim::Call::VectorGetSize, 1, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::VectorGetAt, 1, sim::fail(E_FAIL), "0x80004005"},
        {sim::Call::VectorGetAt, 2, sim::null_out(), "0x00000000"},
        {sim::Call::GetAudioEffectType, 2, sim::fail(E_FAIL), "0x80004005"},
    };
    for (const auto& step : steps) {
        // sim::Call has no printer here, so the trace message shows it as its number.
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(step.call) << " #" << step.occurrence << " "
                                        << step.error);
        sim::reset();
        sim::clear_messages();
        sim::add_endpoint(line_in());
        sim::inject(step.call, step.outcome, step.occurrence);

        auto stream = sonoquery::query_stream(LINE_IN_UTF8, {.source = sonoquery::SourceChoice::Chain});

        ASSERT_FALSE(stream.has_value());
        EXPECT_EQ(sim::trace().back().call, "CoUninitialize");
        EXPECT_EQ(sonoquery::display_text(stream.error()), step.error);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

} // namespace
