/*
 * Backs a scripted socket and an event-recording owner with function tables, so a test can feed
 * bytes in and inspect what comes out. Calls on the socket are recorded in its own fields, while
 * events raised by the test go to the plug installed last, so a plug must be set before the first
 * event. The owner's callbacks store what they are told and may close or freeze the owner's socket
 * from inside the event.
 */
#include "net/proxy_fake.h"

// The cast holds only while sock is the first member of FakeSubSocket.
static FakeSubSocket *fake(Socket *s) { return reinterpret_cast<FakeSubSocket *>(s); }

static Plug *fk_set_plug(Socket *s, Plug *p) {
    Plug *old = fake(s)->plug;
    // A null p leaves the current plug in place, so such a call just queries it.
    if (p)
        fake(s)->plug = p;
    return old;
}
// Closing only sets a flag; the object and its records stay readable, and later events are no
// longer delivered.
static void fk_close(Socket *s) { fake(s)->closed = true; }
static int fk_write(Socket *s, const char *d, int n) {
    fake(s)->written.append(d, size_t(n));
    fake(s)->log += "W" + std::string(d, size_t(n));
    return fake(s)->queued;
}
static int fk_write_urgent(Socket *s, const char *d, int n) {
    fake(s)->urgent.append(d, size_t(n));
    fake(s)->log += "U" + std::string(d, size_t(n));
    return 0;
}
static void fk_flush(Socket *s) { fake(s)->flushes++; }
static void fk_set_owner_data(Socket *s, void *d) { fake(s)->owner_data = d; }
static void *fk_get_owner_data(Socket *s) { return fake(s)->owner_data; }
static void fk_set_frozen(Socket *s, int f) { fake(s)->frozen = f; }
static const char *fk_error_text(Socket *) { return nullptr; }

static const SocketVtable fake_vtable = {
    .set_plug = fk_set_plug,
    .close = fk_close,
    .write = fk_write,
    .write_urgent = fk_write_urgent,
    .flush = fk_flush,
    .set_owner_data = fk_set_owner_data,
    .get_owner_data = fk_get_owner_data,
    .set_frozen = fk_set_frozen,
    .error_text = fk_error_text,
};

FakeSubSocket::FakeSubSocket() { sock.vt = &fake_vtable; }

int FakeSubSocket::receive(const std::string &bytes, int urgent_flag) {
    if (closed)
        return 1;
    return plug_receive(plug, urgent_flag, bytes.data(), int(bytes.size()));
}

void FakeSubSocket::connected() {
    if (!closed)
        plug_connected(plug);
}

int FakeSubSocket::closing(const char *msg, int code) {
    if (closed)
        return 1;
    return plug_closing(plug, msg, code, 0);
}

static RecordingOwner *owner(Plug *p) { return reinterpret_cast<RecordingOwner *>(p); }

static int ow_closing(Plug *p, const char *msg, int code, int) {
    RecordingOwner *o = owner(p);
    // A null message is stored as "" so that closings and codes keep matching indexes.
    o->closings.push_back(msg ? msg : "");
    o->codes.push_back(code);
    if (o->close_on_closing)
        o->close();
    return 0;
}
static int ow_receive(Plug *p, int, const char *d, int n) {
    RecordingOwner *o = owner(p);
    o->received.append(d, size_t(n));
    // The test is on the running total: with freeze_after 10, two chunks of 6 freeze the socket on
    // the second, at 12 bytes.
    if (o->freeze_after && int(o->received.size()) >= o->freeze_after && o->sock)
        sk_set_frozen(o->sock, 1);
    return 1;
}
static void ow_sent(Plug *p, int bufsize) { owner(p)->sent.push_back(bufsize); }
static void ow_connected(Plug *p) { owner(p)->connects++; }

static const PlugVtable owner_vtable = {
    .on_closing = ow_closing,
    .on_receive = ow_receive,
    .on_sent = ow_sent,
    .on_accepting = nullptr,
    .on_connected = ow_connected,
};

RecordingOwner::RecordingOwner() { plug.vt = &owner_vtable; }
RecordingOwner::~RecordingOwner() { close(); }
void RecordingOwner::close() {
    if (sock) {
        // sock is cleared before sk_close, so a nested close() or the destructor finds null and
        // cannot close it twice.
        Socket *s = sock;
        sock = nullptr;
        sk_close(s);
    }
}
