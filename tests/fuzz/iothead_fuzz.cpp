// Gateway frame head and identification payload, as ReadIotFrame takes them off the socket.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzzcheck.h"
#include "link/iotframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView in(reinterpret_cast<const char*>(data), qsizetype(size));
    IotFrameHead head;
    try {
        head = IotFrameHead::fromBytes(in);
    } catch (const FrameError&) {
        FUZZ_CHECK(in.size() < kIotHeadSize);
        return 0;
    }
    FUZZ_CHECK(head.toBytes() == in.first(kIotHeadSize));
    FUZZ_CHECK(head.uidText().size() == 18);

    bool accepted = true;
    try {
        CheckIotHead(head);
    } catch (const FrameError&) {
        accepted = false;
    }
    // Any bytes decode as an identification payload.
    ParseIotIdentPayload(in.sliced(kIotHeadSize));
    if (!accepted) return 0;

    FUZZ_CHECK(head.dataSize() <= kIotMaxDatasize);
    FUZZ_CHECK(IotHeadCrcOk(head));
    // The payload lands in the fixed frame buffer as ReadIotFrame copies it.
    IotFrame frame;
    frame.head = head;
    const QByteArrayView payload =
        in.sliced(kIotHeadSize)
            .first(std::min<qsizetype>(head.dataSize(), in.size() - kIotHeadSize));
    std::memcpy(frame.rawdata, payload.data(), size_t(payload.size()));
    const IotIdentInfo info = ParseIotIdentPayload(
        QByteArrayView(reinterpret_cast<const char*>(frame.rawdata), payload.size()));
    FUZZ_CHECK(info.hostName.size() <= 15 && info.firmware.size() <= 15);

    // Every reply is a head the device accepts as well-formed.
    for (uint8_t fid : {IotfidAccepted, IotfidUnreged, IotfidGrpdiffer}) {
        const QByteArray reply = BuildIotReply(head, fid);
        FUZZ_CHECK(reply.size() == kIotHeadSize);
        const IotFrameHead back = IotFrameHead::fromBytes(reply);
        FUZZ_CHECK(IotHeadCrcOk(back) && back.fid == fid && back.dataSize() == 0);
        FUZZ_CHECK(back.uidText() == head.uidText() && back.grp() == head.grp());
    }
    return 0;
}
