/*
 * Decides what the program does with its arguments before any menu starts. With no arguments it
 * returns nothing, so the menus run. Exactly one of --help or --version prints its answer to out;
 * anything else prints a diagnostic and the usage to err. The status returned is 0 for a written
 * answer, 1 when out has failed after the flush and 2 for a bad command line.
 */
#include "shell/command_line.h"

#include <algorithm>

#include "platform/console.h"
#include "shell/screens.h"

namespace {

constexpr std::string_view usage_line = "Usage: zlatok [--help | --version]\n";

constexpr std::string_view help_text =
    "\n"
    "zlatok encrypts and decrypts files with a symmetric key held in a key file.\n"
    "Started without arguments, it shows numbered menus (in Czech) in the\n"
    "terminal: type the number of an item and press Enter. It works in the\n"
    "current directory, where it reads and writes every file it names.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the name and version and exit\n"
    "\n"
    "Files in the working directory:\n"
    "  zlatok.ini              settings: skin, key length, current key file,\n"
    "                          automatic deletion\n"
    "  _sifra.dat              the default key file\n"
    "  NAME.sif                a key generated and named NAME\n"
    "  backup/_sifra_NAME.bak  an old key, moved here before a new key replaced it\n"
    "  FILE.zaf                the encrypted copy of FILE\n"
    "  update.log              the last answer of the update server\n"
    "  zlatok.rar              a new version downloaded by the update check\n"
    "\n"
    "The cipher keeps casual readers out; it is no defence against a determined\n"
    "attacker. A file decrypts only with the key it was encrypted with: keep your\n"
    "key files and the backup folder. See zlatok(1).\n";

}  // namespace

std::optional<int> answer_command_line(std::span<const std::string_view> args, std::ostream& out,
                                       std::ostream& err) {
    const auto known = [](std::string_view arg) { return arg == "--help" || arg == "--version"; };
    if (args.empty()) return std::nullopt;
    // Two known options together, such as --help --version, are not answered here and fall through
    // to the error below.
    if (args.size() == 1 && known(args[0])) {
        if (args[0] == "--help") {
            out << usage_line << help_text;
        } else {
            out << program_name << ' ' << program_version << '\n';
        }
        // Flushing first makes a write error show in out's state before the status is chosen.
        out.flush();
        if (out) return 0;
        // An answer that never arrived (a full disk, say) must not look like
        // a success to a script.
        err << program_name << ": standard output could not be written\n";
        return 1;
    }
    // The first argument out of place: an unknown one, or else the second
    // of two known ones.
    const auto unknown = std::ranges::find_if_not(args, known);
    // args[1] exists in that branch, because a single known argument was answered above. For
    // example, {--help, --version} has no unknown entry, so wrong is --version, reported as an
    // unexpected argument. {-x} is reported as an unknown option, and {foo} as an unexpected
    // argument.
    const std::string_view wrong = unknown != args.end() ? *unknown : args[1];
    // Shown as typed, but never as control characters that would steer the
    // terminal.
    err << program_name << ": " << (wrong.starts_with('-') && !known(wrong) ? "unknown option" : "unexpected argument")
        << " '" << console::printable(wrong) << "'\n"
        << usage_line << "Try 'zlatok --help' for more information.\n";
    return 2;
}
