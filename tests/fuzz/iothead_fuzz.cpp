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
        head = IotFrameHead::FromBytes(in);
    } catch (const FrameError&) {
        FUZZ_CHECK(in.size() < IOT_HEAD_SIZE);
        return 0;
    }
    FUZZ_CHECK(head.ToBytes() == in.first(IOT_HEAD_SIZE));
    FUZZ_CHECK(head.UIDText().size() == 18);

    bool accepted = true;
    try {
        CheckIotHead(head);
    } catch (const FrameError&) {
        accepted = false;
    }
    // Any bytes decode as an identification payload.
    ParseIotIdentPayload(in.sliced(IOT_HEAD_SIZE));
    if (!accepted) return 0;

    FUZZ_CHECK(head.DataSize() <= IOT_MAX_DATASIZE);
    FUZZ_CHECK(IotHeadCrcOk(head));
    // The payload lands in the fixed frame buffer as ReadIotFrame copies it.
    IotFrame frame;
    frame.Head = head;
    const QByteArrayView payload =
        in.sliced(IOT_HEAD_SIZE)
            .first(std::min<qsizetype>(head.DataSize(), in.size() - IOT_HEAD_SIZE));
    std::memcpy(frame.rawdata, payload.data(), size_t(payload.size()));
    const IotIdentInfo info = ParseIotIdentPayload(
        QByteArrayView(reinterpret_cast<const char*>(frame.rawdata), payload.size()));
    FUZZ_CHECK(info.HostName.size() <= 15 && info.Firmware.size() <= 15);

    // Every reply is a head the device accepts as well-formed.
    for (uint8_t fid : {IOTFID_ACCEPTED, IOTFID_UNREGED, IOTFID_GRPDIFFER}) {
        const QByteArray reply = BuildIotReply(head, fid);
        FUZZ_CHECK(reply.size() == IOT_HEAD_SIZE);
        const IotFrameHead back = IotFrameHead::FromBytes(reply);
        FUZZ_CHECK(IotHeadCrcOk(back) && back.fid == fid && back.DataSize() == 0);
        FUZZ_CHECK(back.UIDText() == head.UIDText() && back.Grp() == head.Grp());
    }
    return 0;
}
