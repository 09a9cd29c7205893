// A client for multipart push streams (multipart/x-mixed-replace, as IP cameras and ffmpeg's
// mpjpeg muxer serve MJPEG): one GET, one 401 challenge answered (Basic or Digest, credentials
// from the URL), then the body is received through the process-wide completion port and cut
// into parts. A host derives from CQHttpPushClient and overrides CheckContent to take each part.
//
// Using it:
//
//     class Camera : public QNetwork::QProtocol::HTTP::CQHttpPushClient {
//     protected:
//         void CheckContent(int count) override {
//             Decode(m_msRecv.ToUChar(), count);  // the part: the first count bytes
//         }
//     };
//     Camera cam;
//     cam.m_Closed.Add([](CQHttpPushClient*, int32_t error) { /* the feed has ended */ });
//     cam.Open("http://user:pass@192.168.1.20:80/video.cgi");
//     ...
//     cam.Close();  // before the Camera is destroyed
//
// Parts. The answer's "Content-Type" names the boundary; the boundary marker is "--" followed
// by the boundary with every "-" removed (a quoted "--abc" gives "--abc", a-b gives "--ab").
// A part begins at a marker, its header block runs to the first empty line, and its bytes
// follow:
// - with a length in the part header, the part is complete when that many bytes are there;
//   a marker that comes earlier ends it early with the bytes before it;
// - a part header without "Content-Length" spelled so takes its length from a field of that
//   name in another case ("Content-length", which ffmpeg writes: HTTP field names ignore case);
//   a part with no length at all, or a negative one, ends at the next marker;
// - when a part ends at a marker, a "\r\n" right before the marker belongs to the boundary
//   line and is not part of the part;
// - a part header still incomplete when a new boundary line (a marker at the start of a line)
//   arrives is dropped, and the new part is read from that line on;
// - bytes between a complete part and the next marker (the "\r\n" after the part, a
//   preamble, a closing "--") are skipped.
// So no negative count ever reaches CheckContent, and the parts are the same however the
// stream is cut into receives. A part still unfinished when the connection ends is not
// delivered.
//
// Memory. A part, its header block and its bytes alike, may take at most the part limit
// (SetMaxPartBytes, 64 MiB unless set): a part announcing more, a header block with no empty
// line within it, and a part with no length and no marker within it are dropped, with the
// trace "CQHttpPushClient: part dropped (why, the limit is N bytes); looking for the next
// boundary", and the parser goes on at the next marker. No other byte is dropped but those
// the rules above skip. So the receive stream never holds more than the limit plus 64 KiB
// (the bytes are taken a slice at a time) and the marker; its buffer is at most twice that
// while it grows, and shrinks again once a part of more than 1 MiB has gone.
//
// Stalls. A connection on which no byte has come for the idle limit (SetIdleLimit, 10 s
// unless set; 0 turns it off) is shut: the trace "CQHttpPushClient: no data for N ms,
// connection closed" tells, and the closed event reports kStalledError.
//
// Transfer coding: an answer with "Transfer-Encoding: chunked" (ffmpeg's HTTP server always
// sends so) is decoded before its bytes are cut into parts, and body bytes that came in the
// same receive as the answer's head are parsed too: without either, the chunk size lines would
// end up inside the pictures, and a camera that sends its head and first part in one segment
// would lose that part.
//
// Threads. Open blocks the calling thread while it connects and reads the answer's head (each
// bounded by kConnectTimeoutMs and kHeadTimeoutMs, and ended at once by a Close from another
// thread). CheckContent and the closed event then run on a completion-port worker thread, one
// call at a time for a client; the first parts may already arrive before Open has returned,
// and those that came with the head are delivered on the opening thread inside Open. Open ties
// the socket to the completion port itself, just before the first receive: the host must not.
//
// Calls from the hooks. Close may be called from inside CheckContent or a closed-event handler
// (below). Open is refused there (it returns false and traces "CQHttpPushClient: Open refused
// inside the client's hook"): it would wait for the very handler call it runs in. A host that
// reconnects when the feed ends does so from a thread of its own, woken by the closed event.
// Deleting the client from inside its own CheckContent or closed-event handler is allowed:
// the delete shuts the connection and returns; the hook must then return without touching the
// client, and no further hook runs; the receive record still in use by the completion worker
// is freed by the library's reaper thread once the hook has returned.
//
// Closing. Close may be called from any thread, also while Open is under way on another; when
// it returns, no hook or event handler of this client is running or will run, the socket is
// closed, and the client may be opened again. Close raises no closed event. Close may also be
// called from inside CheckContent or a closed-event handler: it then shuts the connection at
// once and returns; no further part of the current receive is delivered, no receive follows,
// and nothing of the client runs once the current hook has returned (the next Open, Close or
// the destructor drops the handler left registered). Call Close from a subclass's destructor:
// the base destructor closes as well, but by then the subclass's hook is gone.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/memory_stream.h"
#include "net/event_handler.h"
#include "net/http/http_request.h"
#include "net/http/http_response.h"
#include "net/socket.h"
#include "net/socket_async_event_args.h"
#include "platform/periodic_timer.h"

namespace QNetwork::QProtocol::HTTP {

class CQHttpPushClient {
public:
    // Raised with the client and the error of the failed receive (0 when the server closed the
    // connection in order) once per connection that ends by itself.
    using ClosedEvent = QEvent::CQEvenHandler<CQHttpPushClient*, int32_t>;

    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kHeadTimeoutMs = 10000;
    static constexpr int32_t kDefaultMaxPartBytes = 64 * 1024 * 1024;
    static constexpr int32_t kLargestMaxPartBytes = 1024 * 1024 * 1024;
    static constexpr int kDefaultIdleLimitMs = 10000;
    // The closed event's error for a stalled connection (WSAETIMEDOUT).
    static constexpr int32_t kStalledError = 10060;

    CQHttpPushClient();
    // A client owns its socket, its pending receive and its buffers; a copy would share them
    // or lose the receive, so copies are refused.
    CQHttpPushClient(const CQHttpPushClient&) = delete;
    CQHttpPushClient& operator=(const CQHttpPushClient&) = delete;
    // Not virtual (the class's virtual slots are BuildRequest and CheckContent only): do not
    // delete a subclass through a CQHttpPushClient pointer.
    ~CQHttpPushClient();

    // Closes a previous connection, connects, sends the request (again with authorization on
    // a new connection after a 401 answer), reads the answer's head to its empty line, takes
    // the boundary from it and starts receiving. True, but false when refused from inside the
    // client's own hook (see "Calls from the hooks"). A connection that cannot be made starts
    // no receive and raises no closed event.
    bool Open(const char* url);
    // The part limit, in bytes (1 to kLargestMaxPartBytes; see "Memory"). Set it before Open
    // or between connections, not while parts are arriving.
    void SetMaxPartBytes(int32_t bytes);
    // The idle limit in milliseconds (0: none; see "Stalls"), from the next Open on.
    void SetIdleLimit(int milliseconds);
    // See "Closing" above.
    void Close();

    // Handlers are added with m_Closed.Add (under its lock), at any time.
    ClosedEvent m_Closed;

protected:
    // Not called by the client: a hook for subclasses that build their own request.
    virtual void BuildRequest();
    // One complete part of count (>= 0) bytes: they are the first count bytes of m_msRecv
    // (m_msRecv.ToUChar()). Copy what is needed before returning: the bytes are removed then.
    virtual void CheckContent(int count);

    // Completion handler of the receive: parses the bytes and starts the next receive, or
    // raises the closed event when the receive brought 0 bytes.
    void RecvAsync(void* sender, const CQSocketAsyncEventArgs& args);
    // The part parser: appends count bytes of the multipart body and calls CheckContent for
    // every part they complete. Callable on any byte buffer once SetBoundary has been called.
    void Parse(const unsigned char* data, int count);
    // Sets the boundary marker from a boundary (as the "Content-Type" gives it, quotes already
    // removed) and resets the parser to look for the first marker.
    void SetBoundary(const std::string& boundary);

    // Hexadecimal text to its value (upper or lower case letters; wraps past 32 bits; "" gives
    // 0). ENDS THE PROCESS with exit status -1, after printing "Unrecognised hex character
    // \"%c\"\n" on the standard output, on any other character: never pass text from the
    // network without checking it.
    static uint32_t HexStringToUInt(const char* text);
    // Pairs of hexadecimal digits (0-9 and upper-case A-F only) to bytes written one at a
    // time to stream. Always true. ENDS THE PROCESS like HexStringToUInt on any other
    // character, lower-case letters and a text of odd length included.
    static bool StringRaw2Raw(const char* text, QIO::CQMemoryStream& stream);

    CQHttpRequest m_Request;
    CQHttpResponse m_Response;  // the answer to the GET
    CQSocket m_Socket;
    // Received body bytes; the current part lies at its front while CheckContent runs.
    QIO::CQMemoryStream m_msRecv;
    CQHttpResponse m_PartHeader;  // the header block of the current part

    enum ParseStates : int {
        ParseState_Seek = 0,    // looking for a marker
        ParseState_Part = 1,    // inside a part's bytes
        ParseState_Header = 2,  // a marker found, its header block not yet complete
    };
    int m_nParseState = ParseState_Seek;
    int32_t m_nScanPos = 0;            // where the search resumes in m_msRecv
    int32_t m_nPartLength = -1;        // of the current part; -1: ends at the next marker
    QIO::CQMemoryStream m_msBoundary;  // the boundary marker

private:
    // The length of the current part from its header: see "Parts" above.
    int32_t PartLength() const;
    // Runs the parser over the bytes buffered; false when a hook deleted the client.
    bool ParseBuffered();
    // Drops the part at the front (its first count bytes) and looks for the next marker.
    void Drop(int32_t count, const char* why);
    // Gives back the memory of a large part once it has gone.
    void Consumed();
    // The idle timer's tick: shuts a connection idle for limitMs.
    void WatchIdle(int limitMs);
    // Hands body bytes to Parse, through the chunked decoder when the answer is chunked.
    void Feed(const unsigned char* data, int count);
    // Shuts and closes the socket and stops further receives; from outside a hook, also waits
    // for an Open under way and removes the receive handler.
    void Shut();

    std::atomic<int32_t> m_nMaxPartBytes{kDefaultMaxPartBytes};
    std::atomic<int> m_nIdleLimitMs{kDefaultIdleLimitMs};

    // Both owned, and on the heap so that a delete from inside a hook can leave them to the
    // reaper while the completion worker still uses them.
    std::unique_ptr<unsigned char[]> m_pRecvBuffer;
    int m_nRecvBufferSize;
    // Declared after the buffer so that it goes first: its destructor withdraws completions
    // that would still write into the buffer.
    std::unique_ptr<CQSocketAsyncEventArgs> m_pRecvArgs;

    // The idle watch of the connection.
    platform::PeriodicTimer m_IdleTimer;
    std::atomic<int64_t> m_nLastReceiveMs{0};
    std::atomic<bool> m_bReceiving{false};  // a receive is armed and the feed has not ended
    std::atomic<bool> m_bStalled{false};

    // Chunked transfer coding of the answer.
    enum ChunkStates : int { Chunk_Size, Chunk_Data, Chunk_DataEnd, Chunk_Trailer };
    bool m_bChunked = false;
    int m_nChunkState = Chunk_Size;
    uint32_t m_uChunkLeft = 0;
    bool m_bChunkDigits = false;
    bool m_bChunkExtension = false;

    // Guards the socket's replacement, closing and re-arming against each other.
    std::mutex m_csSocket;
    std::atomic<bool> m_bClosing{false};  // from a Close until the next Open
    std::condition_variable m_cvOpen;
    bool m_bOpening = false;  // under m_csSocket
};

}  // namespace QNetwork::QProtocol::HTTP
