// Another X client for the clipboard's tests, on the display DISPLAY names.
//
//   clipboard_peer offer <target> <file> [<target> <file>...]
//     Takes the CLIPBOARD selection, offering each target with the bytes of its file, as a
//     file manager does after a copy. Prints "owned" once it owns the selection, then
//     answers requests until it is ended or another client takes the selection over.
//   clipboard_peer read <target>
//     Asks the selection's owner for <target> and prints the bytes it hands over. Exits 1
//     when there is no owner or it refuses, 2 when it cannot reach the display, 3 when the
//     answer is not a list of bytes, and ends itself after 20 s when nobody answers.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Offer {
    Atom target;
    std::string bytes;
};

Window make_window(Display* display) {
    return XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
}

void answer(Display* display, const XSelectionRequestEvent& request, const std::vector<Offer>& offers) {
    const Atom targets = XInternAtom(display, "TARGETS", False);
    // Clients before ICCCM 2 leave the property out; the target then serves as one.
    Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets) {
        std::vector<Atom> atoms = {targets};
        for (const auto& offer : offers) atoms.push_back(offer.target);
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    } else {
        const Offer* found = nullptr;
        for (const auto& offer : offers) {
            if (offer.target == request.target) found = &offer;
        }
        if (found) {
            XChangeProperty(display, request.requestor, property, found->target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(found->bytes.data()),
                            static_cast<int>(found->bytes.size()));
        } else {
            property = None;
        }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

int offer_selection(Display* display, int count, char** pairs) {
    std::vector<Offer> offers;
    for (int i = 0; i + 1 < count; i += 2) {
        std::ifstream file(pairs[i + 1], std::ios::binary);
        offers.push_back({XInternAtom(display, pairs[i], False),
                          std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())});
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window window = make_window(display);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window) return 1;
    std::printf("owned\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) answer(display, event.xselectionrequest, offers);
        if (event.type == SelectionClear) return 0;
    }
}

int read_selection(Display* display, const char* target_name) {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom target = XInternAtom(display, target_name, False);
    const Atom property = XInternAtom(display, "KELO_PEER_READ", False);
    const Window window = make_window(display);
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    ::alarm(20);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != SelectionNotify);
    if (event.xselection.property == None) return 1;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
                           &left, &data) != Success) {
        return 1;
    }
    if (format != 8) return 3;
    if (data) {
        std::fwrite(data, 1, items, stdout);
        XFree(data);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    const std::string mode = argv[1];
    int status = 64;
    if (mode == "offer") status = offer_selection(display, argc - 2, argv + 2);
    if (mode == "read") status = read_selection(display, argv[2]);
    XCloseDisplay(display);
    return status;
}
