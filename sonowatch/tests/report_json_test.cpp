// The audio report's JSON document: the exact bytes of json.dumps(doc,
// indent=2, ensure_ascii=False) and a final LF, members in the schema's order.
#include "report/write.hpp"
#include "report_samples.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sonowatch::report::Endpoint;
using sonowatch::report::MixFormat;
using sonowatch::report::Report;
using testing::HasSubstr;

// The expected text pins several writing rules. Form factor 4 is written as "microphone" and 11 as
// the number 11. Effect state 1 is written "on", 0 "off" and 2 as the number 2. The error code
// 0x8889000F becomes an uppercase hex string. The machine given as the number 0xAA64 stays the
// number 43620. A record without an ID writes null for id and name. Optionals the disabled
// endpoint never set come out as null, and its empty lists come out as [] on one line.
TEST(ReportJson, EveryKindOfCellEndpointAndWarningInTheIndentedLayout) {
    // An error cell writes only category, raw_asked and error, with no raw, source or effect
    // lists. A quote inside a name is escaped with a backslash.
    EXPECT_EQ(sonowatch::report::json_document(report_samples::small()), R"({
  "tool": "sonowatch 1.2.3",
  "generated": "2024-05-06T07:08:09Z",
  "system": {
    "version": "10.0.22631.4602",
    "build": 22631,
    "architecture": {
      "process": "x64",
      "machine": 43620
    },
    "stream_effects_manager": true,
    "chain": true
  },
  "endpoints": [
    {
      "id": "{0.0.1.00000000}.{a}",
      "name": "Microphone \"Array\"",
      "state": "active",
      "default_for": [
        "console",
        "communications"
      ],
      "form_factor": "microphone",
      "enhancements": false,
      "raw_supported": true,
      "mix_format": {
        "sample_rate": 48000,
        "channels": 2,
        "bits": 32,
        "format": "float"
      },
      "streams": [
        {
          "category": "communications",
          "raw_asked": false,
          "raw": false,
          "source": "stream",
          "active": [
            "aec"
          ],
          "available": [
            "aec",
            "noise_suppression",
            "agc"
          ],
          "effects": [
            {
              "id": "6F64ADBE-8211-11E2-8C70-2C27D7F001FA",
              "name": "aec",
              "state": "on",
              "can_set_state": true
            },
            {
              "id": "6F64ADBF-8211-11E2-8C70-2C27D7F001FA",
              "name": "noise_suppression",
              "state": "off",
              "can_set_state": false
            },
            {
              "id": "6F64ADC0-8211-11E2-8C70-2C27D7F001FA",
              "name": "agc",
              "state": 2,
              "can_set_state": true
            }
          ]
        },
        {
          "category": "communications",
          "raw_asked": true,
          "raw": true,
          "source": "chain",
          "active": [
            "aec"
          ],
          "available": [
            "aec"
          ],
          "effects": [
            {
              "id": "6F64ADBE-8211-11E2-8C70-2C27D7F001FA",
              "name": "aec",
              "state": "on",
              "can_set_state": false
            },
            {
              "id": null,
              "name": null,
              "state": "on",
              "can_set_state": false
            }
          ]
        },
        {
          "category": "speech",
          "raw_asked": false,
          "error": {
            "code": "0x8889000F",
            "message": "the endpoint went away"
          }
        },
        {
          "category": "speech",
          "raw_asked": true,
          "error": {
            "code": null,
            "message": "the chain has no category speech"
          }
        }
      ],
      "warnings": [
        {
          "kind": "enhancements_off_with_effects",
          "category": "communications",
          "raw_asked": false,
          "effects": [
            "aec"
          ]
        }
      ]
    },
    {
      "id": "{0.0.1.00000000}.{b}",
      "name": "Webcam",
      "state": "disabled",
      "default_for": [],
      "form_factor": 11,
      "enhancements": null,
      "raw_supported": null,
      "mix_format": null,
      "streams": [],
      "warnings": []
    }
  ]
}
)");
}

// Architecture works both ways: a number is written as a JSON number even when it is a known
// machine, and a name is written as a string.
TEST(ReportJson, ASystemWithoutVersionOrEndpointsAndAnotherArchitectureByNumber) {
    // The System members go in the order version, build, process, machine, stream_effects_manager,
    // chain. Here process 0x014C is written as 332 while machine keeps the name "arm64".
    const Report report{"sonowatch 1.2.3", "2024-05-06T07:08:09Z",
                        {std::nullopt, std::nullopt, std::uint16_t{0x014C}, "arm64", std::nullopt, false}, {}};
    // An empty endpoint list closes on the same line as "[]", and the unknown
    // stream_effects_manager is written as null.
    EXPECT_EQ(sonowatch::report::json_document(report), R"({
  "tool": "sonowatch 1.2.3",
  "generated": "2024-05-06T07:08:09Z",
  "system": {
    "version": null,
    "build": null,
    "architecture": {
      "process": 332,
      "machine": "arm64"
    },
    "stream_effects_manager": null,
    "chain": false
  },
  "endpoints": []
}
)");
}

// Each case checks only a fragment. The indentation shows mix_format at six spaces inside an
// endpoint, with its members at eight.
TEST(ReportJson, MixFormatsByNameGuidOrTagAndStringsEscapedAsTheLines) {
    // Starts from an endpoint with nothing but its ID, name and state, so only the mix format
    // differs between cases.
    const auto with_format = [](MixFormat format) {
        Endpoint endpoint = report_samples::endpoint("a", "A", "active");
        endpoint.mix_format = std::move(format);
        return endpoint;
    };
    // Each case pairs an endpoint with text its document must contain somewhere.
    const struct {
        Endpoint endpoint;
        std::string part;
    } cases[] = {
        {with_format({44100, 1, 16, "pcm"}),
         "\"mix_format\": {\n        \"sample_rate\": 44100,\n        \"channels\": 1,\n        \"bits\": 16,\n"
         "        \"format\": \"pcm\"\n      },"},
        {with_format({4294967295u, 65535, 24, "00000092-0000-0010-8000-00AA00389B71"}),
         "\"sample_rate\": 4294967295,\n        \"channels\": 65535,\n        \"bits\": 24,\n"
         "        \"format\": \"00000092-0000-0010-8000-00AA00389B71\"\n"},
        {with_format({8000, 1, 8, std::uint16_t{0xFFFE}}), "        \"format\": 65534\n"},
        {report_samples::endpoint("tab\there", "caf\xC3\xA9 \x01\\ \xE2\x80\xA8", "active"),
         "\"id\": \"tab\\there\",\n      \"name\": \"caf\xC3\xA9 \\u0001\\\\ \xE2\x80\xA8\",\n"},
    };
    // Tool and generated are empty and the system is default-built, since only the endpoint's
    // fragment matters to HasSubstr.
    for (const auto& c : cases)
        EXPECT_THAT(sonowatch::report::json_document(Report{"", "", {}, {c.endpoint}}), HasSubstr(c.part));
}

} // namespace
