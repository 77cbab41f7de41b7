// The C interface: argument checks and error texts around Node.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "artnet.h"
#include "diagnostics.hpp"
#include "net/interfaces.hpp"
#include "node.hpp"

// Lets C callers create, configure, run and destroy nodes through opaque handles. artnet_new picks
// a network interface and builds a node on it; most other functions turn the handle back into a
// Node, refuse null and pass the remaining arguments on, which leaves range and state checks to
// Node. A node is normally configured first, then started, read or sent on, stopped and destroyed.
// Failures come back as negative codes or null pointers, and their text sits in one buffer shared
// by the whole process, so it has to be read before another failure replaces it.
int ARTNET_ADDRESS_NO_CHANGE = 0x7f;

namespace artnet {
namespace {

// Static storage starts zeroed, so artnet_strerror returns an empty string until the first error
// is recorded.
char last_error[256];

using net::dotted;

void print_interfaces(const std::vector<NetworkInterface> &interfaces) {
    say("#### INTERFACES FOUND ####");
    for (const NetworkInterface &record : interfaces) {
        say("IP: %s", dotted(record.ip).c_str());
        say("  bcast: %s", dotted(record.broadcast).c_str());
        say("  hwaddr: %02x:%02x:%02x:%02x:%02x:%02x", record.mac[0], record.mac[1], record.mac[2], record.mac[3],
            record.mac[4], record.mac[5]);
    }
    say("#########################");
}

// Recovers the Node behind a handle, or records which function got the null and returns null.
// NODE_OR_RETURN passes __func__, which expands inside the calling function and so names the
// public call, for example "artnet_start : argument 1 (artnet_node) was null". Only null is
// detected: a handle already destroyed passes this test.
Node *node_of(artnet_node handle, const char *function) {
    if (handle == nullptr) set_error(std::string(function) + " : argument 1 (artnet_node) was null");
    return static_cast<Node *>(handle);
}

}  // namespace

void set_error(const std::string &text) {
    // The text is an argument and not the format, so a percent sign in it is printed literally.
    // Text beyond 255 characters is cut, and the buffer stays terminated.
    std::snprintf(last_error, sizeof last_error, "%s", text.c_str());
}

}  // namespace artnet

using artnet::node_of;

// Every call on a node returns ARTNET_EARG for a NULL handle.
#define NODE_OR_RETURN(handle, result)                      \
    artnet::Node *node = node_of((handle), __func__);       \
    if (node == nullptr) return (result)

extern "C" {

// Lists the usable interfaces, chooses one by address or takes the first, and constructs the node
// on it. Each path that returns null has set an error text before.
artnet_node artnet_new(const char *ip, int verbose) {
    std::string error;
    const std::vector<artnet::NetworkInterface> interfaces = net::usable_interfaces(error);
    // Printing comes before the error test, so verbose output appears even when the listing
    // failed.
    if (verbose) artnet::print_interfaces(interfaces);
    // A failed listing is told apart from a successful one that found nothing; the latter falls
    // through and gets its own message below.
    if (!error.empty()) {
        artnet::set_error(error);
        return nullptr;
    }
    // Points into the local vector, so it must not be used after this function returns.
    const artnet::NetworkInterface *chosen = nullptr;
    if (ip == nullptr) {
        if (!interfaces.empty()) chosen = &interfaces.front();
        if (chosen == nullptr) artnet::set_error("No interfaces found!");
    } else {
        in_addr wanted{};
        // inet_aton returns 0 for text it cannot parse. It also takes short forms: "10.1" means
        // 10.0.0.1.
        if (inet_aton(ip, &wanted) == 0) {
            artnet::set_error(std::string("IP conversion from ") + ip + " failed");
            return nullptr;
        }
        for (const artnet::NetworkInterface &record : interfaces) {
            // inet_aton yields network byte order while record.ip is in host order, hence ntohl;
            // without it no address would match on a little-endian machine. The first match ends
            // the loop.
            if (record.ip == ntohl(wanted.s_addr)) chosen = &record;
            if (chosen != nullptr) break;
        }
        if (chosen == nullptr) artnet::set_error(std::string("Cannot find ip ") + ip);
    }
    if (chosen == nullptr) return nullptr;
    // With nothrow, a failed allocation of the node object gives null instead of an exception, and
    // the test below turns that into an error text.
    auto *node = new (std::nothrow)
        artnet::Node(*chosen, verbose, artnet::make_udp_transport(), artnet::steady_clock());
    if (node == nullptr) artnet::set_error("malloc failure");
    return node;
}

// This is the pattern of the simple setters: NODE_OR_RETURN declares the local variable node or
// leaves with ARTNET_EARG, and Node's own result is returned unchanged. The name is passed on as
// it came.
int artnet_set_short_name(artnet_node n, const char *name) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_short_name(name);
}

int artnet_set_long_name(artnet_node n, const char *name) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_long_name(name);
}

int artnet_set_node_type(artnet_node n, artnet_node_type type) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_node_type(type);
}

int artnet_set_dmx_handler(artnet_node n, int (*fh)(artnet_node, int, void *), void *data) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_dmx_handler(fh, data);
}

int artnet_set_port_type(artnet_node n, int id, artnet_port_settings_t settings,
                         artnet_port_data_code data) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_port_type(id, settings, data);
}

int artnet_set_subnet_addr(artnet_node n, uint8_t subnet) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_subnet_addr(subnet);
}

int artnet_set_port_addr(artnet_node n, int id, artnet_port_dir_t dir, uint8_t addr) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_port_addr(id, dir, addr);
}

// Errors and universes share the return value: a negative result is an error code, anything else
// an address. With Net 1, sub-net 2 and address 3 the universe is 256 + 32 + 3 = 291.
int artnet_get_universe_addr(artnet_node n, int id, artnet_port_dir_t dir) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->get_universe_addr(id, dir);
}

int artnet_start(artnet_node n) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->start();
}

int artnet_get_sd(artnet_node n) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->get_sd();
}

int artnet_read(artnet_node n, int timeout) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->read(timeout);
}

// Failure is a null pointer here, not a code. A null handle leaves both *length and the last error
// text untouched, unlike the calls that use NODE_OR_RETURN.
uint8_t *artnet_read_dmx(artnet_node n, int port_id, int *length) {
    if (n == nullptr) return nullptr;
    return static_cast<artnet::Node *>(n)->read_dmx(port_id, length);
}

int artnet_send_dmx(artnet_node n, int port_id, int16_t length, const uint8_t *data) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->send_dmx(port_id, length, data);
}

int artnet_stop(artnet_node n) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->stop();
}

int artnet_destroy(artnet_node n) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    // root() is non-null for a bound node, which has to be removed through its root because the
    // root keeps the order that gives the later nodes their BindIndex. Deleting it directly would
    // bypass that. Destroying a root ends its bound nodes too, so their handles must not be used
    // afterwards.
    if (artnet::Node *root = node->root()) return root->destroy_bound(node);
    delete node;
    return ARTNET_EOK;
}

int artnet_disable_port(artnet_node n, int id, artnet_port_dir_t dir) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->disable_port(id, dir);
}

int artnet_announce(artnet_node n) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->announce();
}

int artnet_set_announce_changes(artnet_node n, int on) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    // C has no bool in this interface, so any non-zero int counts as on: 2 and -1 both become
    // true. The other on/off setters convert the same way.
    return node->set_announce_changes(on != 0);
}

// Returns a handle of the same kind as artnet_new does, so the new node is configured with the
// same calls.
artnet_node artnet_new_bound(artnet_node root) {
    artnet::Node *node = node_of(root, __func__);
    return node == nullptr ? nullptr : node->add_bound();
}

int artnet_get_programmed(artnet_node n, artnet_programmed_t *programmed) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    // The struct is dereferenced just below, so null is refused here, before Node is involved. The
    // message names this function because set_error adds no context itself.
    if (programmed == nullptr) {
        artnet::set_error("artnet_get_programmed : argument 2 was null");
        return ARTNET_EARG;
    }
    *programmed = node->programmed();
    return ARTNET_EOK;
}

int artnet_set_programmed(artnet_node n, const artnet_programmed_t *programmed) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    if (programmed == nullptr) {
        artnet::set_error("artnet_set_programmed : argument 2 was null");
        return ARTNET_EARG;
    }
    // Node takes a reference, which must not be formed from a null pointer; the check above
    // guarantees that.
    return node->set_programmed(*programmed);
}

int artnet_restore_addresses(artnet_node n, const artnet_programmed_t *programmed) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    if (programmed == nullptr) {
        artnet::set_error("artnet_restore_addresses : argument 2 was null");
        return ARTNET_EARG;
    }
    return node->restore_addresses(*programmed);
}

int artnet_set_abilities(artnet_node n, const artnet_abilities_t *abilities) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    if (abilities == nullptr) {
        artnet::set_error("artnet_set_abilities : argument 2 was null");
        return ARTNET_EARG;
    }
    return node->set_abilities(*abilities);
}

// Hands out the shared buffer itself, not a copy: a later error changes the text behind a pointer
// the caller kept. A successful call does not clear it here, so consult it only after a failure.
char *artnet_strerror(void) { return artnet::last_error; }

int artnet_set_net_addr(artnet_node n, uint8_t net) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_net_addr(net);
}

int artnet_set_merge_mode(artnet_node n, int id, artnet_merge_t mode) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_merge_mode(id, mode);
}

int artnet_set_output_available(artnet_node n, int id, int available) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_output_available(id, available != 0);
}

int artnet_get_port_sources(artnet_node n, int id, artnet_source_t *sources, int max) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->get_port_sources(id, sources, max);
}

int artnet_set_dmx_source_handler(artnet_node n, int (*fh)(artnet_node, int, const artnet_dmx_frame_t *, void *),
                                  void *data) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_dmx_source_handler(fh, data);
}

int artnet_set_output_merging(artnet_node n, int id, int merging) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_output_merging(id, merging != 0);
}

int artnet_set_output_sacn(artnet_node n, int id, int sacn) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_output_sacn(id, sacn != 0);
}

int artnet_get_merge_mode(artnet_node n, int id) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->get_merge_mode(id);
}

int artnet_set_address_handler(artnet_node n, int (*fh)(artnet_node, const artnet_address_command_t *, void *),
                               void *data) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_address_handler(fh, data);
}

int artnet_set_sync_handler(artnet_node n, int (*fh)(artnet_node, uint32_t, void *), void *data) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_sync_handler(fh, data);
}

int artnet_set_poll_reply_handler(artnet_node n, int (*fh)(artnet_node, uint32_t, const char *, void *), void *data) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->set_poll_reply_handler(fh, data);
}

int artnet_get_counters(artnet_node n, artnet_counters_t *counters) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    if (counters == nullptr) {
        artnet::set_error("artnet_get_counters : argument 2 was null");
        return ARTNET_EARG;
    }
    *counters = node->counters();
    return ARTNET_EOK;
}

namespace {

// Starts from a zeroed struct and cuts the name to 15 characters plus terminator. Addresses stay
// in host byte order.
artnet_interface_t to_c(const artnet::NetworkInterface &record) {
    artnet_interface_t out{};
    std::snprintf(out.name, sizeof out.name, "%s", record.name.c_str());
    out.ip = record.ip;
    out.broadcast = record.broadcast;
    return out;
}

}  // namespace

int artnet_list_interfaces(artnet_interface_t *interfaces, int max) {
    std::string error;
    const std::vector<artnet::NetworkInterface> found = net::usable_interfaces(error);
    if (!error.empty()) {
        artnet::set_error(error);
        return ARTNET_ENET;
    }
    // Writes at most max entries but the result is the full count: with 5 interfaces and max 2,
    // two are written and 5 is returned. A max of 0 writes nothing, so a caller can ask for the
    // count first and then allocate.
    for (std::size_t i = 0; i < found.size() && static_cast<int>(i) < max; ++i) interfaces[i] = to_c(found[i]);
    return static_cast<int>(found.size());
}

int artnet_get_interface(artnet_node n, artnet_interface_t *interface) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    if (interface == nullptr) {
        artnet::set_error("artnet_get_interface : argument 2 was null");
        return ARTNET_EARG;
    }
    *interface = to_c(node->interface());
    return ARTNET_EOK;
}

int artnet_get_names(artnet_node n, char *short_name, char *long_name) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    if (short_name == nullptr || long_name == nullptr) {
        artnet::set_error("artnet_get_names : a name buffer was null");
        return ARTNET_EARG;
    }
    // Copies the whole fixed-size fields, so the caller's buffers must hold 18 and 64 bytes
    // however short the names are.
    std::memcpy(short_name, node->short_name().data(), node->short_name().size());
    std::memcpy(long_name, node->long_name().data(), node->long_name().size());
    // Terminates the last byte of each copy, so the result is a valid C string whatever the field
    // held there.
    short_name[node->short_name().size() - 1] = 0;
    long_name[node->long_name().size() - 1] = 0;
    return ARTNET_EOK;
}

int artnet_bind_to_interface(artnet_node n) {
    NODE_OR_RETURN(n, ARTNET_EARG);
    return node->bind_to_interface();
}

// Takes no node because the sink belongs to the process; data is handed back to write_line with
// each line.
void artnet_set_diagnostics(void (*write_line)(const char *line, void *data), void *data) {
    artnet::set_diagnostics_sink(write_line, data);
}

}  // extern "C"
