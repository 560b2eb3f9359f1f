/*
 * Runs the base64, hex and text converters on several threads at once to show that no call
 * disturbs another's result. Each test hands a worker to runTogether, which starts all threads
 * together and adds up the wrong results they report; the test then expects a sum of 0. The
 * threads work on different data or formats where mixed-up shared state would otherwise go unseen.
 */
#include "shared/base64.h"
#include "shared/converter.h"
#include "shared/hex.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace base64 = korvo::plugin::base64;
namespace converter = korvo::plugin::converter;
namespace hex = korvo::plugin::hex;
namespace pt = boost::posix_time;

namespace {

// As many threads as the WebSocket module serves connections with.
constexpr int threadCount = 4;

// Runs `work(thread)` on every thread at once, released together so that their calls overlap; each returns the
// number of wrong results it saw.
int runTogether(const std::function<int(int)>& work) {
    // Both counters and the worker are captured by reference, which is sound because all threads
    // are joined before the function returns. The worker must not let an exception out: leaving a
    // thread that way ends the process.
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // `t` is copied, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Holds each thread back until the last one has started, so a quick worker can't
            // finish alone.
            while (ready.load() < threadCount) {
                std::this_thread::yield();
            }
            wrong.fetch_add(work(t));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return wrong.load();
}

// Bytes of a different length per thread, so that each text ends its data with "=" at another point.
std::string payload(int thread) {
    std::string bytes;
    // The lengths are 9000, 9008, 9016 and 9021 bytes, so the four texts end with no padding, "=",
    // "==" and no padding.
    for (int i = 0; i < 9000 + 7 * thread + thread % 3; ++i) {
        bytes += static_cast<char>((i * 31 + thread * 17) & 0xFF);
    }
    return bytes;
}

TEST(CodecConcurrency, OverlappingWholeDecodingsKeepTheirOwnData) {
    std::vector<std::string> bytes;
    std::vector<std::string> texts;
    for (int t = 0; t < threadCount; ++t) {
        bytes.push_back(payload(t));
        // The line end makes the decoders deal with a character after the padding.
        texts.push_back(base64::encode(bytes.back()) + "\n");
    }
    const int wrong = runTogether([&](int t) {
        int bad = 0;
        for (int round = 0; round < 150; ++round) {
            bad += base64::decodeWhole(texts[t]) == bytes[t] ? 0 : 1;
            // A new decoder per round, fed in pieces of 4096 characters. finish() has to follow
            // the last feed, and only then is the output complete.
            base64::WholeDecoder decoder;
            std::string pieces;
            for (std::size_t at = 0; at < texts[t].size(); at += 4096) {
                decoder.feed(boost::string_view(texts[t]).substr(at, 4096), pieces);
            }
            decoder.finish(pieces);
            bad += pieces == bytes[t] ? 0 : 1;
        }
        return bad;
    });
    EXPECT_EQ(wrong, 0);
}

TEST(CodecConcurrency, EncodingsDecodingsAndFailuresOnEveryThread) {
    const int wrong = runTogether([](int t) {
        const std::string bytes = payload(t);
        int bad = 0;
        for (int round = 0; round < 150; ++round) {
            const std::string text = base64::encode(bytes);
            bad += base64::decode(text) == bytes ? 0 : 1;
            std::istringstream input(bytes);
            std::ostringstream streamed;
            base64::encode(input, streamed);
            bad += streamed.str() == text ? 0 : 1;
            bad += hex::decode(hex::encode(bytes)) == bytes ? 0 : 1;
            try {
                // Five characters are one group and a single left-over, which can't be decoded.
                // The failure has to surface as DecodeError while other threads are decoding valid
                // texts.
                base64::decode(text.substr(0, 5));
                ++bad;
            } catch (const base64::DecodeError&) {
            }
        }
        return bad;
    });
    EXPECT_EQ(wrong, 0);
}

// Nothing is converted before the threads start, so whatever a converter sets up on first use is
// set up under contention.
TEST(CodecConcurrency, ConvertersFromFirstUseOnEveryThread) {
    const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
    const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";
    const int wrong = runTogether([&](int t) {
        int bad = 0;
        for (int round = 0; round < 100; ++round) {
            bad += converter::utf8_to_cp1251(cyrillic) == cp1251 ? 0 : 1;
            bad += converter::cp1251_to_utf8(cp1251) == cyrillic ? 0 : 1;
            bad += converter::qs_to_cp1251(converter::cp1251_to_qs(cp1251)) == cp1251 ? 0 : 1;
            bad += converter::qs_to_utf8(converter::utf8_to_qs(cyrillic)) == cyrillic ? 0 : 1;
            bad += converter::ucs2le_to_utf8(converter::utf8_to_ucs2le(cyrillic)) == cyrillic ? 0 : 1;
            // The shift goes up to 30 bits for the last thread, beyond 32-bit range, hence the
            // int64_t. Only a non-empty text is required.
            bad += converter::to_size(std::int64_t{1536} << (10 * (t % 4)), t % 2 == 0).empty() ? 1 : 0;
        }
        return bad;
    });
    EXPECT_EQ(wrong, 0);
}

TEST(CodecConcurrency, TimestampFormatsStayPerThread) {
    const pt::ptime moment(boost::gregorian::date(2025, 3, 3), pt::time_duration(9, 5, 0));
    const char* formats[threadCount] = {"%d.%m.%Y", "%H:%M:%S", "%Y%m%d%H%M%SZ", "%Y-%m-%d %H:%M"};
    const char* expected[threadCount] = {"03.03.2025", "09:05:00", "20250303090500Z", "2025-03-03 09:05"};
    const int wrong = runTogether([&](int t) {
        int bad = 0;
        for (int round = 0; round < 200; ++round) {
            bad += converter::to_timestamp(moment, formats[t]) == expected[t] ? 0 : 1;
            // All threads parse the same text with the same format, next to their own formatting.
            // It has no seconds, so 09:05 must read back as 09:05:00.
            bad += converter::to_ptime(expected[3], formats[3]) == pt::ptime(moment.date(), pt::time_duration(9, 5, 0))
                       ? 0
                       : 1;
        }
        return bad;
    });
    EXPECT_EQ(wrong, 0);
}

}  // namespace
