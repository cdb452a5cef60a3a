// What the server answers, read from the file named by SONOQUERY_TEST_SCENARIO.
// One rule a line; blank lines and lines starting with # are skipped.
//
//   <call> [hr=XXXXXXXX] [null] [info=...] [match=HEX] [format=HEX] [closest=HEX] [count=N]
//   effect <GUID> <canSetState> <state>
//
// <call> is one of class_object, create, get_device, activate,
// set_client_properties, get_mix_format, is_format_supported, initialize,
// get_service, get_audio_effects. A call takes the first of its rules that
// applies (for initialize: whose match= equals the format's bytes, or that has
// no match=); without one it succeeds.
//   hr=      the result code, hexadecimal (default 0)
//   null     a success without the out-pointer's object (or block)
//   info=    error information set with SetErrorInfo before returning:
//            system:TEXT       made by CreateErrorInfo
//            plain:TEXT        the server's own IErrorInfo
//            restricted:TEXT:RESTRICTED   the server's own object that also
//                              answers IRestrictedErrorInfo
//            TEXT is hexadecimal UTF-16 units, four digits each; an empty
//            TEXT gives a null string
//   format=  get_mix_format's block (default: 48000 Hz stereo 32-bit float,
//            extensible)
//   closest= is_format_supported's closest match
//   count=   get_audio_effects' count, whatever the number of records
// effect lines are get_audio_effects' records, in order.
#pragma once

#include <platform/win.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio_server {

struct ErrorInfoScript {
    enum class Kind { System, Plain, Restricted };
    Kind kind = Kind::Plain;
    std::wstring description;
    std::wstring restricted_description;
};

struct Rule {
    std::string call;
    HRESULT hr = S_OK;
    bool null = false;
    std::optional<ErrorInfoScript> info;
    std::optional<std::vector<unsigned char>> match;
    std::optional<std::vector<unsigned char>> format;
    std::optional<std::vector<unsigned char>> closest;
    std::optional<UINT32> count;

    // Whether the call hands out its object or block.
    bool hands_out() const { return SUCCEEDED(hr) && !null; }
};

// Reads the scenario file once; a file that cannot be read or a line that
// cannot be parsed is traced as a problem.
void load_scenario();

// The rule for a call; `bytes` is what initialize's match= compares with.
Rule rule_for(std::string_view call, const std::vector<unsigned char>& bytes = {});
const std::vector<AUDIO_EFFECT>& scenario_effects();

} // namespace audio_server
