// SPDX-License-Identifier: Apache-2.0
// The calls a RecordingHost recorded, fed into any listener of the filter's
// events (the host's renderers), for tests of a renderer over a real run.
#ifndef MASS11_REPLAY_CALLS_H
#define MASS11_REPLAY_CALLS_H

#include <sstream>
#include <string>
#include <vector>

#include "filter/events.h"

inline void ReplayCalls(const std::vector<std::string> &calls, mass11::DocumentEvents &events) {
    for (const std::string &call : calls) {
        std::istringstream in(call);
        std::string name;
        int64_t a = 0, b = 0, c = 0, d = 0;
        in >> name >> a >> b >> c >> d;
        if (name == "char") events.OnChar(static_cast<uint16_t>(a));
        if (name == "special") events.OnSpecialChar(static_cast<uint16_t>(a));
        if (name == "prop") events.OnProperty(int32_t(a), int32_t(b), int32_t(c), int32_t(d));
        if (name == "tab") {
            events.OnTabStop(TabStopRecord{int32_t(a), int32_t(b), int32_t(c), int32_t(d)});
        }
        if (name == "size") events.OnSizeProperty(int32_t(b));
        if (name == "region+") events.OnRegionBegin(MASS11_REGION_CODE, uint32_t(a));
        if (name == "region-") events.OnRegionEnd(MASS11_REGION_CODE);
        if (name == "break") events.OnBreak(static_cast<uint16_t>(a));
    }
}

#endif
