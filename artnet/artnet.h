/*
 * Art-Net node library: one Art-Net node with up to four ports on UDP 6454.
 * The C interface follows libartnet's, so code written for it compiles and
 * behaves the same (see README.md in this folder for where the wire behaviour
 * differs, and why).
 *
 * Threading: the library takes no locks. Calls on one node must not overlap;
 * a program that uses a node from several threads serialises every call on it
 * (the DMX handler runs inside artnet_read, on its caller's thread).
 * The last error text (artnet_strerror) is one buffer for the process.
 */
#ifndef ARTNET_ARTNET_H
#define ARTNET_ARTNET_H

#include <stdint.h>
#include <sys/select.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *artnet_node;
typedef int artnet_socket_t;

extern int ARTNET_ADDRESS_NO_CHANGE; /* 0x7f */

enum { ARTNET_EOK = 0, ARTNET_ENET = -1, ARTNET_EMEM = -2, ARTNET_EARG = -3,
       ARTNET_ESTATE = -4, ARTNET_EACTION = -5 };

enum { ARTNET_MAX_PORTS = 4, ARTNET_SHORT_NAME_LENGTH = 18, ARTNET_LONG_NAME_LENGTH = 64,
       ARTNET_REPORT_LENGTH = 64, ARTNET_DMX_LENGTH = 512, ARTNET_RDM_UID_WIDTH = 6,
       ARTNET_MAC_SIZE = 6, ARTNET_ESTA_SIZE = 2, ARTNET_IP_SIZE = 4 };

typedef enum { ARTNET_ENABLE_INPUT = 0x40, ARTNET_ENABLE_OUTPUT = 0x80 } artnet_port_settings_t;

typedef enum {
    ARTNET_PORT_DMX = 0x00, ARTNET_PORT_MIDI = 0x01, ARTNET_PORT_AVAB = 0x02,
    ARTNET_PORT_CMX = 0x03, ARTNET_PORT_ADB = 0x04, ARTNET_PORT_ARTNET = 0x05
} artnet_port_data_code;

typedef enum { ARTNET_INPUT_PORT = 1, ARTNET_OUTPUT_PORT = 2 } artnet_port_dir_t;

typedef enum {
    ARTNET_SRV = 0, ARTNET_NODE = 1, ARTNET_MSRV = 2, ARTNET_ROUTE = 3, ARTNET_BACKUP = 4,
    ARTNET_RAW = 5
} artnet_node_type;

typedef enum {
    ARTNET_PC_NONE = 0x00, ARTNET_PC_CANCEL = 0x01, ARTNET_PC_LED_NORMAL = 0x02,
    ARTNET_PC_LED_MUTE = 0x03, ARTNET_PC_LED_LOCATE = 0x04, ARTNET_PC_RESET = 0x05,
    ARTNET_PC_MERGE_LTP_O = 0x10, ARTNET_PC_MERGE_LTP_1 = 0x11, ARTNET_PC_MERGE_LTP_2 = 0x12,
    ARTNET_PC_MERGE_LTP_3 = 0x13, ARTNET_PC_MERGE_HTP_0 = 0x50, ARTNET_PC_MERGE_HTP_1 = 0x51,
    ARTNET_PC_MERGE_HTP_2 = 0x52, ARTNET_PC_MERGE_HTP_3 = 0x53, ARTNET_PC_CLR_0 = 0x90,
    ARTNET_PC_CLR_1 = 0x91, ARTNET_PC_CLR_2 = 0x92, ARTNET_PC_CLR_3 = 0x93
} artnet_port_command_t;

typedef enum { ARTNET_TTM_DEFAULT = 0xFF, ARTNET_TTM_PRIVATE = 0xFE, ARTNET_TTM_AUTO = 0xFD }
    artnet_ttm_value_t;

/* Creates a node in standby on the IPv4 interface with address ip, or on the
 * first interface that is up and not loopback when ip is NULL. verbose: print
 * the interfaces found, the bind address and each datagram sent (2: and each
 * datagram dropped). NULL on failure (artnet_strerror says why). Sends
 * nothing. */
artnet_node artnet_new(const char *ip, int verbose);

/* Names shown in ArtPollReply: at most 17 / 63 characters are kept. */
int artnet_set_short_name(artnet_node n, const char *name);
int artnet_set_long_name(artnet_node n, const char *name);
int artnet_set_node_type(artnet_node n, artnet_node_type type);

/* fh(node, output port index, data) runs inside artnet_read for each ArtDmx
 * frame that an enabled output port took into its buffer. */
int artnet_set_dmx_handler(artnet_node n, int (*fh)(artnet_node n, int port, void *d), void *data);

/* ORs settings and data into port id's type byte (0..3). */
int artnet_set_port_type(artnet_node n, int id, artnet_port_settings_t settings,
                         artnet_port_data_code data);
/* Sub-net 0..15: the high nibble of every port's universe. While running, a
 * change is announced with an ArtPollReply, whose send result is returned. */
int artnet_set_subnet_addr(artnet_node n, uint8_t subnet);
/* Enables input (dir 1) or output (dir 2) port id at address addr (0..15, 16
 * reads as 0); announced like a sub-net change. */
int artnet_set_port_addr(artnet_node n, int id, artnet_port_dir_t dir, uint8_t addr);
/* The port's universe: sub-net << 4 | address (and Net << 8, see
 * artnet_set_net_addr). */
int artnet_get_universe_addr(artnet_node n, int id, artnet_port_dir_t dir);

/* Binds UDP 0.0.0.0:6454 with broadcast, enters the running state and
 * announces the node (a server polls instead). -1: the socket could not be
 * opened or bound (node stays in standby); -4: not in standby. */
int artnet_start(artnet_node n);
/* The socket descriptor while running; -5 otherwise. */
int artnet_get_sd(artnet_node n);
/* Handles datagrams until none arrives for timeout seconds (0: what is
 * waiting, at most 64, then returns; the socket stays readable when more
 * wait). -5 when not running. */
int artnet_read(artnet_node n, int timeout);
/* Output port port_id's 512-byte buffer (valid until artnet_destroy) and the
 * length of the last frame it took. NULL for a bad port or node. */
uint8_t *artnet_read_dmx(artnet_node n, int port_id, int *length);
/* Broadcasts one ArtDmx of length (1..512) bytes on input port port_id's
 * universe. -5 when not running; -3 for bad arguments or a port disabled by
 * ArtInput; -1 when the send fails. */
int artnet_send_dmx(artnet_node n, int port_id, int16_t length, const uint8_t *data);
/* Closes the socket and returns to standby. -5 when not running. */
int artnet_stop(artnet_node n);
/* Frees the node (closing its socket if it still runs). */
int artnet_destroy(artnet_node n);

/* The last error text. */
char *artnet_strerror(void);

/* ---- Beyond libartnet's interface --------------------------------------
 * Code that calls none of these sees libartnet's behaviour (Net 0, HTP,
 * diagnostics on standard output). */

/* Net 0..127: bits 14-8 of every port's Port-Address. Once a Net is set the
 * node reads and announces 15-bit Port-Addresses: ArtDmx must carry that Net
 * to match, ArtPollReply shows NetSwitch and Status2 bit 3, and ArtAddress
 * may program the Net (0x00 in NetSwitch restores the one set here). A node
 * never given a Net ignores NetSwitch, as libartnet does. While running, a
 * change is announced. Universe addresses from artnet_get_universe_addr
 * then include the Net (Net << 8 | sub-net << 4 | universe). */
int artnet_set_net_addr(artnet_node n, uint8_t net);

typedef enum { ARTNET_MERGE_HTP = 0, ARTNET_MERGE_LTP = 1 } artnet_merge_t;

/* How output port id merges two sources: highest level (HTP, the default)
 * or latest frame (LTP). ArtAddress may change it too. */
int artnet_set_merge_mode(artnet_node n, int id, artnet_merge_t mode);

/* Whether output port id has somewhere to send DMX (1 at creation). While
 * it has not, its GoodOutput "data being output" bit (0x80) stays clear in
 * ArtPollReply, so that consoles show the port as not working. */
int artnet_set_output_available(artnet_node n, int id, int available);

/* One source sending to an output port. */
typedef struct {
    uint32_t ip;      /* IPv4 address, host byte order */
    int64_t idle_ms;  /* since its last frame */
} artnet_source_t;

/* The sources heard on output port id within the merge time-out (10 s), at
 * most two: writes up to max of them and returns how many it wrote, or -3
 * for a bad port. */
int artnet_get_port_sources(artnet_node n, int id, artnet_source_t *sources, int max);

/* What the node has received and refused since it was created. */
typedef struct {
    uint64_t received;                  /* datagrams received while running */
    uint64_t dropped_own;               /* its own broadcasts, and loopback */
    uint64_t dropped_malformed;         /* not Art-Net, too short, too long, no data */
    uint64_t dropped_protocol_version;  /* ProtVer before 14 */
    uint64_t dropped_other_universe;    /* ArtDmx for no output port of this node */
    uint64_t polls_unanswered;          /* ArtPoll beyond the reply rate limits */
} artnet_counters_t;

int artnet_get_counters(artnet_node n, artnet_counters_t *counters);

/* The names the node announces now (ArtAddress may have changed them):
 * short_name holds 18 bytes, long_name 64, each terminated. */
int artnet_get_names(artnet_node n, char *short_name, char *long_name);

/* One IPv4 interface: its name, address and broadcast address (host byte
 * order). */
typedef struct {
    char name[16];
    uint32_t ip;
    uint32_t broadcast;
} artnet_interface_t;

/* The interfaces a node can use (up, not loopback, with an IPv4 address), in
 * the order artnet_new takes them: writes up to max of them and returns how
 * many there are, or -1 when they cannot be listed. */
int artnet_list_interfaces(artnet_interface_t *interfaces, int max);

/* The interface the node uses. */
int artnet_get_interface(artnet_node n, artnet_interface_t *interface);

/* Keeps the node to its interface: once started, its socket hears only what
 * arrives there (SO_BINDTODEVICE) and sends only through it. By default the
 * socket hears every interface, as libartnet's does. Call before
 * artnet_start. */
int artnet_bind_to_interface(artnet_node n);

/* Where the library's diagnostics go: write_line(line, data) receives each
 * line without its newline, on the thread that made it; NULL restores
 * standard output. Process-wide; set it before creating a node. With
 * verbose 2 in artnet_new, each dropped datagram is reported as well. */
void artnet_set_diagnostics(void (*write_line)(const char *line, void *data), void *data);

/* ---- For an application that merges the sources itself -----------------
 * (for instance with sources of other protocols). */

/* One ArtDmx frame as it arrived. */
typedef struct {
    uint32_t source_ip;     /* host byte order */
    uint8_t sequence;
    uint8_t physical;
    uint16_t port_address;  /* the 15-bit Port-Address it was sent to */
    const uint8_t *data;    /* valid for the length of the call */
    int length;             /* 1..512 */
} artnet_dmx_frame_t;

/* fh(node, output port index, frame, data) runs inside artnet_read for each
 * ArtDmx whose Port-Address is an enabled output port's, from any source.
 * While it is set the node does not merge: the port buffer of
 * artnet_read_dmx stays as it is, the DMX handler is not called, and
 * ArtPollReply reports the merging that artnet_set_output_merging tells.
 * fh returns 0 when the port took the frame (GoodOutput then reports data
 * being output), anything else when it refused it. NULL: the node merges
 * again. */
int artnet_set_dmx_source_handler(artnet_node n,
                                  int (*fh)(artnet_node n, int port, const artnet_dmx_frame_t *frame, void *d),
                                  void *data);

/* Whether output port id merges several sources now (GoodOutput bit 3), for
 * a node whose application merges. */
int artnet_set_output_merging(artnet_node n, int id, int merging);

/* Whether output port id outputs DMX from sACN (GoodOutput bit 0, Art-Net 4). */
int artnet_set_output_sacn(artnet_node n, int id, int sacn);

/* Output port id's merge mode as it stands (set locally or by ArtAddress):
 * ARTNET_MERGE_HTP or ARTNET_MERGE_LTP; -3 for a bad port. */
int artnet_get_merge_mode(artnet_node n, int id);

/* fh(node, source_ip, data) runs inside artnet_read for each ArtSync, with
 * its sender's IPv4 address (host byte order). What synchronous output means
 * is the application's: the node holds nothing itself. */
int artnet_set_sync_handler(artnet_node n, int (*fh)(artnet_node n, uint32_t source_ip, void *d), void *data);

/* fh(node, source_ip, short_name, data) runs inside artnet_read for each
 * ArtPollReply another node or controller sends, with its sender's address
 * (host byte order) and the short name it announces (terminated): how an
 * application learns the names of the sources it hears. */
int artnet_set_poll_reply_handler(artnet_node n,
                                  int (*fh)(artnet_node n, uint32_t source_ip, const char *short_name, void *d),
                                  void *data);

/* What an ArtAddress asked for beyond the settings the node applies itself. */
typedef struct {
    uint8_t command;       /* the Command byte: 0x01 cancel merge, 0x10-0x13 LTP, 0x50-0x53 HTP, ... */
    uint8_t acn_priority;  /* AcnPriority: 0-200, or 255 for no change */
} artnet_address_command_t;

/* ArtAddress commands of Art-Net 4 that the node leaves to the application. */
enum {
    ARTNET_PC_FAIL_HOLD = 0x08, ARTNET_PC_FAIL_ZERO = 0x09, ARTNET_PC_FAIL_FULL = 0x0A,
    ARTNET_PC_FAIL_SCENE = 0x0B, ARTNET_PC_FAIL_RECORD = 0x0C,
    ARTNET_PC_ARTNET_SEL_0 = 0x60, ARTNET_PC_ACN_SEL_0 = 0x70  /* ..._3: + 3 */
};

/* ---- Art-Net 4: what the node announces it can do, and bound nodes ---- */

typedef struct {
    uint8_t status2;           /* 0x10 can switch a port between Art-Net and sACN; 0x08 (15-bit
                                  Port-Addresses) is added while a Net is set */
    uint8_t status3;           /* bits 7-6 failsafe mode (00 hold, 01 zero, 10 full, 11 scene),
                                  0x20 failsafe programmable */
    uint8_t good_output_b[4];  /* per port: 0x80 RDM disabled, 0x40 continuous output */
    uint8_t acn_priority;      /* the priority of the sACN the node sends */
} artnet_abilities_t;

/* From now on the node's ArtPollReply carries BindIp (the root node's
 * address), BindIndex and these fields; a node never given them sends zeros
 * there, as libartnet does. Call it again when they change. */
int artnet_set_abilities(artnet_node n, const artnet_abilities_t *abilities);

/* Binds a new node to root (Art-Net 4, more than four ports on one address):
 * it has its own names, Net, Sub-Net, ports and handlers, shares root's
 * socket, answers each ArtPoll with a reply of its own (BindIndex 2, 3, ...
 * in the order they were bound), and takes the ArtAddress and ArtInput sent
 * to its BindIndex. It is started, read and stopped with root (those calls
 * on it return -5) and destroyed with root, unless artnet_destroy destroys
 * it before: then the nodes bound after it move down one BindIndex, as their
 * index is their order. Both while root runs too (not from inside a handler
 * of root's artnet_read); a node bound while running announces itself once
 * configured, with artnet_announce. NULL when root is itself bound or has
 * 254 bound nodes. */
artnet_node artnet_new_bound(artnet_node root);

/* Disables input (dir 1) or output (dir 2) port id: its type bit is
 * cleared, and the port forgets its address (one a console programmed too),
 * its status and its sources or sequence, so that artnet_set_port_type and
 * artnet_set_port_addr enable it afresh. Its merge mode and availability,
 * the application's, stay. A port that was enabled is announced like a
 * sub-net change. */
int artnet_disable_port(artnet_node n, int id, artnet_port_dir_t dir);

/* Sends an unsolicited ArtPollReply now, as a change of address does: for
 * an application that changed what the reply carries (its abilities, a
 * node bound while running). -5 when not running. */
int artnet_announce(artnet_node n);

/* Whether a change of the Net, Sub-Net or a port's address (or a port
 * disabled) is announced at once while running: 1, the default. An
 * application that makes several changes together turns it off, makes
 * them, turns it on again and announces the result once (artnet_announce),
 * so that no reply shows a state half made. Answers to ArtPoll and
 * ArtAddress go out as always. */
int artnet_set_announce_changes(artnet_node n, int on);

/* What the network has programmed on a node by ArtAddress (and not reset
 * since), so that an application can keep it over a restart. */
typedef struct {
    int16_t net;          /* 0-127, or -1: as set locally */
    int16_t subnet;       /* 0-15, or -1 */
    int16_t sw_in[4];     /* each input port's universe (low nibble), or -1 */
    int16_t sw_out[4];    /* each output port's, or -1 */
    char short_name[18];  /* "" when not programmed */
    char long_name[64];
} artnet_programmed_t;

int artnet_get_programmed(artnet_node n, artnet_programmed_t *programmed);
/* Applies programmed as the network would (a later ArtAddress reset returns
 * each setting to the local one); sends nothing. */
int artnet_set_programmed(artnet_node n, const artnet_programmed_t *programmed);
/* Returns the node's Net, Sub-Net and port universes to programmed, as
 * artnet_get_programmed gave it: a setting at -1 goes back to the local one,
 * as an ArtAddress reset would. Names are left as they are. Sends nothing:
 * an application that refuses what an ArtAddress programmed calls it from
 * its address handler, and the answer shows the universes in force. */
int artnet_restore_addresses(artnet_node n, const artnet_programmed_t *programmed);

/* fh(node, command, data) runs inside artnet_read for each ArtAddress the
 * node takes, after it has applied names, addresses and merge modes and
 * before it answers with its ArtPollReply, so that what fh changes shows in
 * that reply. */
int artnet_set_address_handler(artnet_node n,
                               int (*fh)(artnet_node n, const artnet_address_command_t *command, void *d),
                               void *data);

#ifdef __cplusplus
}
#endif

#endif /* ARTNET_ARTNET_H */
