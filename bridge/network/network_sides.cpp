/*
 * Keeps all_, the ports and the status feed holding the same set of sides: add and remove change
 * the three together and count generation_ up. open_for goes before a change of configuration and
 * close_unused after it, so a side that the change needs is attached by then.
 */
#include "network/network_sides.hpp"

#include <algorithm>

#include "log.hpp"

namespace bridge {

NetworkSides::NetworkSides(const BridgeConfig &config, ArtNetSide &artnet, bool bind_to_device, Ports &ports,
                           StatusFeed &feed)
    : config_(config), artnet_(artnet), bind_to_device_(bind_to_device), ports_(ports), feed_(feed) {
    add(artnet);
}

NetworkSides::~NetworkSides() {
    // A copy is walked, since remove erases from all_.
    for (NetworkSide *side : std::vector<NetworkSide *>(all_)) remove(*side);
}

void NetworkSides::add(NetworkSide &side) {
    all_.push_back(&side);
    ports_.attach(side);
    feed_.add(side);
    ++generation_;
}

void NetworkSides::remove(NetworkSide &side) {
    ports_.detach(side);
    feed_.remove(side);
    std::erase(all_, &side);
    ++generation_;
}

bool NetworkSides::open_for(const BridgeConfig &next, std::string &why) {
    if (sacn_ || !next.sacn()) return true;
    sacn_.emplace(config_, artnet_.interface(), bind_to_device_, why);
    if (!sacn_->usable()) {
        sacn_.reset();
        return false;
    }
    add(*sacn_);
    return true;
}

void NetworkSides::close_unused() {
    if (!sacn_ || config_.sacn()) return;
    // Detached first: all_ holds a pointer into sacn_.
    remove(*sacn_);
    sacn_.reset();  // what it still sent is terminated
    log().err("sACN closed: no port has an sACN universe");
}

}  // namespace bridge
