/* corvane-list: lists the USB DMX interfaces attached to this host. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <corvane.h>

static const char *const identity_names[] = {"unknown", "04b4:0f1f", "16c0:088b"};

static int is_terminator(const char *entry) { return memcmp(entry, CORVANE_LIST_TERMINATOR, CORVANE_SERIAL_SIZE) == 0; }

/* A serial for printing: its bytes up to the first zero byte. */
static void print_serial(const char *entry) {
    int length = 0;
    while (length < CORVANE_SERIAL_SIZE && entry[length] != 0) ++length;
    printf("%-16.*s", length, entry);
}

/* The LINK column: "open" for a link of this process, the process that holds
 * the interface otherwise ("in use by pid 1234 (corvane-bridge)"), "-" when
 * it is free. */
static void print_link(const char *entry, int open) {
    int32_t holder = 0;
    const int claim = GetInterfaceClaim(entry, &holder);
    if (open) {
        printf("open\n");
    } else if (claim == CORVANE_CLAIM_HELD && holder > 0) {
        char path[64], name[64] = "";
        snprintf(path, sizeof path, "/proc/%d/comm", (int)holder);
        FILE *comm = fopen(path, "re");
        if (comm != NULL) {
            if (fgets(name, sizeof name, comm) != NULL) name[strcspn(name, "\n")] = 0;
            fclose(comm);
        }
        if (name[0] != 0) printf("in use by pid %d (%s)\n", (int)holder, name);
        else printf("in use by pid %d\n", (int)holder);
    } else if (claim == CORVANE_CLAIM_HELD) {
        printf("in use by another process\n");
    } else {
        printf("-\n");
    }
}

static void usage(FILE *out) {
    fprintf(out,
            "usage: corvane-list [--help]\n"
            "Lists the USB DMX512 interfaces attached to this host: serial number,\n"
            "identity (USB vendor:product id), release number as a version, and whether\n"
            "a process holds it (a bridge driving it, say: \"in use by pid 1234\n"
            "(corvane-bridge)\"). The account needs read access to the interfaces'\n"
            "hidraw device nodes to see their serial numbers.\n");
}

/* Room for as many interfaces as there are links, and as many again. */
enum { LISTED_MAX = 2 * CORVANE_MAX_LINKS };

int main(int argc, char **argv) {
    char connected[LISTED_MAX * CORVANE_SERIAL_SIZE];
    char opened[CORVANE_LIST_SIZE];
    int count = 0;
    int attached;

    if (argc > 1) {
        const int help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
        usage(help ? stdout : stderr);
        return help ? 0 : 2;
    }
    /* Not the 512-byte list, which leaves a 32nd interface out. */
    attached = GetConnectedInterfaceSerials(connected, LISTED_MAX);
    if (attached > LISTED_MAX) attached = LISTED_MAX;
    GetAllOpenedInterfaces(opened);
    for (; count < attached; ++count) {
        const char *entry = connected + count * CORVANE_SERIAL_SIZE;
        const int identity = GetDeviceIdentity(entry);
        const int release = GetDeviceVersion(entry);
        int open = 0;
        for (const char *link = opened; !is_terminator(link); link += CORVANE_SERIAL_SIZE) {
            if (memcmp(link, entry, CORVANE_SERIAL_SIZE) == 0) open = 1;
        }
        if (count == 0) printf("%-16s  %-9s  %-7s  %s\n", "SERIAL", "IDENTITY", "VERSION", "LINK");
        print_serial(entry);
        printf("  %-9s  %x.%02x     ", identity_names[identity], release >> 8, release & 0xFF);
        print_link(entry, open);
    }
    if (count == 0) printf("no interfaces found\n");
    return 0;
}
