/*
 * corvane: driver for USB HID DMX512 interfaces.
 *
 * An interface is a HID device with one of two vendor/product id pairs
 * (0x04B4/0x0F1F or 0x16C0/0x088B), named by a 16-character serial number.
 * The driver lists attached interfaces, opens up to 32 of them as links and
 * runs one worker thread per link (and one reader thread for a link with an
 * input frame). The worker streams a caller-owned 512-byte
 * output frame to the interface in 32-byte blocks (all 16 once, then only the
 * blocks that changed), copies input blocks into a caller-owned 512-byte input
 * frame and calls the input notifications.
 *
 * Conventions
 * - All state is static; there is no init or exit call and no heap use.
 * - Functions return 1 for success and 0 for failure unless stated otherwise.
 * - A serial is 16 bytes with no terminator, compared over all 16 bytes.
 *   A serial list is a 512-byte buffer of 16-byte entries ending with the
 *   entry CORVANE_LIST_TERMINATOR (at most 31 serials before it).
 * - The API functions take no locks: call them from one thread at a time.
 * - The driver's threads block every signal, so an application's handlers
 *   run on its own threads and never interrupt a wait on a device.
 *   A call that waits for a worker (mode, close, transmitter configuration)
 *   has no time limit; the worker answers within one cycle.
 * - Frames: the worker reads the output frame and writes the input frame at
 *   any time while the link is open, byte by byte, with relaxed atomic
 *   accesses. An application that touches a frame from another thread must
 *   do the same to stay free of data races: use WriteDmxFrame/ReadDmxFrame
 *   (or the same relaxed atomic byte accesses). A block that goes out half
 *   updated is corrected in the next worker cycle.
 *
 * The worker's cycle
 * - Each cycle answers a pause request, applies a mode change, sends the
 *   output blocks that differ from what was last sent (all 16 in the first
 *   cycle), stores the input reports that have arrived, then waits until it
 *   is woken or the next timed cycle is due. Timed cycles come 10 ms after
 *   the previous timed one ended; an event-driven link has none (see
 *   SetLinkEventDriven).
 * - What wakes the worker at once: WriteDmxFrame on the link's output frame,
 *   SetInterfaceMode, SetLinkEventDriven, the close calls, the
 *   transmitter-configuration calls, an input report from the interface and
 *   the interface's removal. A burst of writes brings one more cycle, not one
 *   per write.
 * - What does not: writing the frame memory directly, or storing into the
 *   slot's control words directly. Such changes are seen at the next timed
 *   cycle, at most 10 ms later (on an event-driven link, at its next wake).
 * - Input: a link with an input frame opens its interface twice and reads
 *   through the second handle on a thread of its own, which wakes the worker
 *   as soon as a report arrives. The worker stores that report and every one
 *   already waiting behind it, calling the block notification after each,
 *   then the input notifications once: reports queued together bring one
 *   input notification. A link without an input frame opens its interface
 *   once and never reads.
 * - Loss: a write or read that fails (the interface was unplugged) marks the
 *   link lost; on a link with an input frame the waiting read fails at once
 *   on an unplug, so the link turns lost (and the lost notification comes)
 *   within milliseconds, written to or not. A link without an input frame
 *   notices only at its next failing write. A lost link stays open and in
 *   the table, its worker answers every request as before, but it tries its
 *   device only about four times a second; a try in which nothing fails
 *   marks it open again.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hid_device_; /* hidapi's device handle (hid_device) */

/* The entry that ends a serial list (16 digit zeros, no terminating zero). */
#define CORVANE_LIST_TERMINATOR "0000000000000000"

enum {
    CORVANE_MAX_LINKS = 32,
    CORVANE_SERIAL_SIZE = 16,
    CORVANE_FRAME_SIZE = 512,
    CORVANE_BLOCK_SIZE = 32,
    CORVANE_LIST_SIZE = 512
};

/* Values of OpenDevice.control: the stop and pause handshakes. */
enum {
    LINK_RUN = 0,
    LINK_CLOSE_REQUEST = 1,
    LINK_CLOSED = 2,
    LINK_PAUSE_REQUEST = 3,
    LINK_PAUSED = 4
};

/* One slot of open_devices. A slot is free while serial equals NO_DEV.
 * control, mode_request and mode_current are shared with the link's worker
 * and accessed only through atomic loads and stores. */
typedef struct OpenDevice {
    char serial[CORVANE_SERIAL_SIZE];
    struct hid_device_ *handle;
    pthread_t thread;
    uint8_t *dmx_in;
    uint8_t *dmx_out;
    uint8_t out_cache[CORVANE_FRAME_SIZE];
    int32_t control;
    int32_t mode_request;
    uint8_t mode_current;
} OpenDevice;

/* The table of links, the free-slot serial (16 zero bytes and a 0) and the
 * two input notifications. Read them; change them only through the API. */
extern OpenDevice open_devices[CORVANE_MAX_LINKS];
extern const char NO_DEV[CORVANE_SERIAL_SIZE + 1];
extern void (*callback_func)(void);
extern void (*callback_func_block)(int block);

/* ---- Notifications (always return 1, take effect at once) ------------ */

/* Accepted for compatibility; the driver sends no interface-change
 * notifications and ignores the argument. */
int RegisterInterfaceChangeNotification(void (*func)(void));
int UnregisterInterfaceChangeNotification(void);

/* func() is called on a link's worker thread after a cycle in which it
 * stored at least one input block. A null func unregisters. A call already
 * under way may still arrive just after unregistration returns. */
int RegisterInputChangeNotification(void (*func)(void));
int UnregisterInputChangeNotification(void);

/* func(block) is called on the worker thread after each input block
 * (0..15) is stored into the link's input frame. */
int RegisterInputChangeBlockNotification(void (*func)(int block));
int UnregisterInputChangeBlockNotification(void);

/* func(serial) is called where the input-change notification is, just after
 * it, with the serial of the link whose input changed (16 bytes, valid for
 * the length of the call): for applications with several links. A null
 * func unregisters. Always returns 1. */
int RegisterLinkInputNotification(void (*func)(const char *serial));
int UnregisterLinkInputNotification(void);

/* ---- Table and serial helpers ----------------------------------------- */

/* Index (0..31) of the first slot whose serial equals the 16 bytes at
 * serial, or -1. Only a serial of 16 zero bytes can match a free slot. */
int find_dev(const char *serial);

/* Copies 16 bytes into slot index's serial and nothing else.
 * index must be 0..31; it is not checked. */
void set_dev(int index, const char *serial);

/* Narrows the first 16 wide characters at wide to their low bytes. */
void wserial_to_serial(const wchar_t *wide, char *serial);

/* Widens 16 bytes, each read as a signed 8-bit value (0xE9 becomes -23),
 * into wide[0..15] and stores 0 in wide[16]. */
void wserial_from_serial(wchar_t *wide, const char *serial);

/* Writes the mode report (00 10 mode, 31 zero bytes) to handle with one
 * hid_write of 34 bytes; the result is not examined. */
void set_mode(struct hid_device_ *handle, uint8_t mode);

/* The worker's thread function; slot points into open_devices. Started by
 * OpenLink; ends through the stop handshake and returns NULL. */
void *read_write_thread(void *slot);

/* ---- Links ------------------------------------------------------------ */

/* Opens the interface with this serial (first identity tried first; twice
 * when dmx_in is given, the second handle for reading), sends mode 0 and
 * starts its threads. dmx_out and dmx_in are 512-byte frames owned by the
 * caller, either may be NULL (no output / no input); they must stay valid
 * until the link is closed. Returns 1 also when the link was already
 * open (then nothing changes), 0 when all 32 slots are taken, the interface
 * cannot be opened or claimed, the worker cannot be started, or serial is
 * NO_DEV; GetLastOpenError says which.
 *
 * Before it sends anything, OpenLink claims the interface for this process
 * (see SetClaimDirectory): an interface that another process holds open
 * through this driver is refused and sent nothing. Closing the link, or the
 * end of the process, releases the claim. */
int OpenLink(const char *serial, uint8_t *dmx_out, uint8_t *dmx_in);

/* Why the last OpenLink on the calling thread returned 0, as an errno value;
 * 0 after one that returned 1.
 *   EINVAL  serial is NO_DEV
 *   EMFILE  all 32 slots are taken
 *   EBUSY   another process has claimed the interface
 *   ENODEV  no attached interface has this serial
 *   EACCES  it is attached, but this account may not open its hidraw node
 *   EIO     it is attached and accessible, but opening it failed
 *   EAGAIN  the worker thread could not be started */
int GetLastOpenError(void);

/* Where claims are kept: a lock file per interface in this directory,
 * "/run/lock" unless set, named corvane-SERIAL.lock (each byte of the serial
 * that is not an ASCII letter or digit written as %XX), held with flock(2).
 * NULL turns claims off. Where the directory is missing or not writable,
 * links are opened unclaimed. Takes effect at the next OpenLink. An
 * interface that could not be opened leaves no lock file. Always returns 1. */
int SetClaimDirectory(const char *directory);

/* Claim states, as GetInterfaceClaim reports them. */
enum {
    CORVANE_CLAIM_UNKNOWN = -1, /* claims are off, or the lock table cannot be read */
    CORVANE_CLAIM_FREE = 0,     /* no process holds the interface */
    CORVANE_CLAIM_HELD = 1      /* a process holds it: this one when its link is open here */
};

/* Whether a process holds the claim on the interface with this serial,
 * attached or not, without taking the claim or creating anything. When it
 * is held and holder is not NULL, *holder gets the holding process's id as
 * this process sees it, or 0 when that process is in a PID namespace this
 * one cannot see; otherwise *holder gets 0. No hidapi call. */
int GetInterfaceClaim(const char *serial, int32_t *holder);

/* States of a link, as GetLinkState reports them. */
enum {
    CORVANE_LINK_NOT_OPEN = 0,
    CORVANE_LINK_OPEN = 1,
    CORVANE_LINK_LOST = 2 /* open, but its device fails (unplugged) */
};

/* The state of the link with this serial. */
int GetLinkState(const char *serial);

/* func(serial) is called on the link's worker thread when the link turns
 * lost; serial points at the link's 16-byte serial for the length of the
 * call. A null func unregisters. Always returns 1. */
int RegisterLinkLostNotification(void (*func)(const char *serial));
int UnregisterLinkLostNotification(void);

/* Stops the link's threads (waits for the worker, at most about one cycle),
 * closes the device's handles and frees the slot. 0 when no link has this
 * serial. */
int CloseLink(const char *serial);

/* Closes every open link in slot order. 1 also when none was open. */
int CloseAllLinks(void);

/* Whether the link's worker keeps its timed cycles (on 0, the mode every
 * link opens in) or sleeps until it is woken (on non-zero): for an
 * application that promises to make every change of the link's output frame
 * through WriteDmxFrame, so that an idle link costs no CPU at all. Input,
 * requests and loss wake the worker in either mode.
 *
 * Takes effect at once and wakes the worker for one cycle, which sends
 * whatever the frame holds that was not sent yet. From then on, on an
 * event-driven link, frame memory written directly and control words stored
 * directly are seen only at the worker's next wake (any of those listed
 * above); a lost link still tries its device about four times a second.
 * Turning it off resumes the 10 ms timed cycles. Closing the link ends it.
 * 0 when no link has this serial, 1 otherwise. */
int SetLinkEventDriven(const char *serial, uint8_t on);

/* Asks the worker to apply mode and waits until it has taken it over (the
 * mode report goes out just after). Returns at once when the mode is already
 * in force. 0 when no link has this serial. */
int SetInterfaceMode(const char *serial, uint8_t mode);

/* Single-interface use: if any link is open, returns 1 and does nothing.
 * Otherwise opens the first connected interface with these frames and sets
 * mode. 0 when none is connected or opening or setting the mode fails. */
int OpenInterface(uint8_t *dmx_out, uint8_t *dmx_in, uint8_t mode);

/* Closes the link in the lowest occupied slot; 0 when none is open. */
int CloseInterface(void);

/* ---- Discovery -------------------------------------------------------- */

/* Fills list (512 bytes) with the serials of the attached interfaces in bus
 * order, then the terminator. Serials longer than 16 characters keep their
 * first 16, shorter ones are padded with zero bytes; a device without a
 * serial is not listed. At most 31 serials are kept; nothing is written
 * after the terminator. Enumerates the HID bus once. With 32 interfaces
 * attached (as many as there are links) the last one in bus order is not
 * listed: GetConnectedInterfaceSerials lists them all. */
void GetAllConnectedInterfaces(char *list);

/* Writes the serials of the attached interfaces in bus order, as
 * GetAllConnectedInterfaces writes them but without its limit and without a
 * terminator: at most capacity 16-byte entries into serials (16 * capacity
 * bytes), nothing past them. Returns how many interfaces are attached,
 * which may exceed capacity: then the first capacity are written, and a
 * call with room for all lists them all (if none was plugged in between).
 * serials may be NULL when capacity is 0, which only counts; a negative
 * capacity counts as 0. Enumerates the HID bus once. */
int GetConnectedInterfaceSerials(char *serials, int capacity);

/* Fills list with the serials of the open links in slot order, then the
 * terminator. No hidapi call. */
void GetAllOpenedInterfaces(char *list);

/* Release number (bcdDevice) of the attached interface with this serial;
 * the last one listed wins when several match. 0 when none matches. */
int GetDeviceVersion(const char *serial);

/* Which identity the attached interface with this serial has: 1 for
 * 0x04B4/0x0F1F, 2 for 0x16C0/0x088B (the last one listed wins, as for
 * GetDeviceVersion); 0 when none matches. */
int GetDeviceIdentity(const char *serial);

/* ---- Transmitter configuration ---------------------------------------- */

/* Parks the link's worker, writes the transmitter configuration report
 * (param6 clamped to 512, low byte of param7 only) and resumes the worker.
 * Waits up to about one worker cycle. 0 when no link has this serial.
 * Do not overlap with a close or another configuration call on the link. */
int SetInterfaceAdvTxConfig(const char *serial, uint8_t param1,
                            uint16_t param2, uint16_t param3, uint16_t param4,
                            uint16_t param5, uint16_t param6, uint16_t param7);

/* Like SetInterfaceAdvTxConfig, with the store configuration report
 * (00 12 01, 31 zero bytes). */
int StoreInterfaceAdvTxConfig(const char *serial);

/* ---- Frame access for applications ------------------------------------ */

/* Copy count bytes into / out of a frame that a worker may be using, with
 * relaxed atomic byte accesses. Bytes past the frame's 512 are ignored.
 * WriteDmxFrame wakes the worker of each link whose output frame this is;
 * it may be called from any thread. */
void WriteDmxFrame(uint8_t *frame, size_t offset, const uint8_t *data,
                   size_t count);
void ReadDmxFrame(const uint8_t *frame, size_t offset, uint8_t *data,
                  size_t count);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
