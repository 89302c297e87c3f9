// Reading TLS records from a TCP stream: the client keeps received bytes in one input buffer that grows by
// doubling and is reused for the whole session; this fills it until a wanted number of bytes is present. Runs
// inside a coroutine of the stream's loop.
#pragma once

#include <cstdint>

class VBuffer;
struct VTcpStream;

// kTlsRecordReadChunk is the most one stream read asks for.
inline constexpr int kTlsRecordReadChunk = 2048;

// VTlsReadRecordBytes makes |input| hold at least |wanted| bytes, |fill| of which are already there. Before
// each read the buffer grows, when needed, to at least max(fill + 2048, wanted) (4096 at first, else twice its
// size, doubling until large enough; filled bytes are kept); each read asks for at most 2048 bytes with
// |timeoutMs| (the time-out applies per read). True as soon as the fill reaches |wanted|, at once when it does
// already. A read answering 0 (end of stream) or a negative VErrorCode stores it in |outResult| (when given) and
// answers false; a failed allocation answers false with |outResult| 0.
bool VTlsReadRecordBytes(VTcpStream *stream, VBuffer *input, int32_t *fill, int32_t wanted, uint32_t timeoutMs,
                         int32_t *outResult);
