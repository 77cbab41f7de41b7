/* Uses the driver from plain C: the header must compile as C11 and the
 * relocatable object must link into a C program. */
#include <stdio.h>
#include <string.h>

#include "corvane.h"

/* Calls the driver from C with no link open and compares each answer with the one expected. check
   reports a miss on stderr, counts it and returns, so one run shows every miss, and main turns the
   count into exit status 0 or 1. */
static int failures;

static void check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char list[CORVANE_LIST_SIZE];
    uint8_t frame[CORVANE_FRAME_SIZE] = {0};
    const uint8_t values[3] = {1, 2, 3};
    uint8_t back[3] = {0};
    /* The 16 characters fill the array, so no zero byte follows them; C allows that where C++
       would reject it. */
    static const char unknown[CORVANE_SERIAL_SIZE] = "NOSUCHSERIAL0001";

    memset(list, 'x', sizeof list);
    GetAllOpenedInterfaces(list);
    check(memcmp(list, CORVANE_LIST_TERMINATOR, CORVANE_SERIAL_SIZE) == 0, "no link open: list holds the terminator");
    check(GetLinkState(unknown) == CORVANE_LINK_NOT_OPEN, "an unknown serial has no link");
    check(OpenLink(NO_DEV, frame, frame) == 0 && GetLastOpenError() != 0, "a failed open says why");
    check(list[16] == 'x', "nothing written after the terminator");
    check(find_dev(unknown) == -1, "an unknown serial is not in the table");
    check(CloseLink(unknown) == 0, "closing a link that is not open fails");
    check(SetLinkEventDriven(unknown, 1) == 0, "a link that is not open has no mode to set");
    check(RegisterInputChangeNotification(NULL) == 1, "registration returns 1");

    /* From slot 510 only 510 and 511 are left, so 1 and 2 make the trip and the 3 is dropped. */
    WriteDmxFrame(frame, 510, values, 3);
    ReadDmxFrame(frame, 510, back, 3);
    check(back[0] == 1 && back[1] == 2 && back[2] == 0, "frame helpers stop at the frame's end");

    return failures == 0 ? 0 : 1;
}
