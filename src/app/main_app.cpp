#include <QApplication>
#include <QGuiApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/launcher.hpp"
#include "app/startup.hpp"
#include "tasks/tasks.hpp"

namespace {

// Without a display Qt would abort with a platform error; say it plainly.
// Windows always has its desktop.
bool display_available() {
#ifdef _WIN32
    return true;
#else
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') {
        return true;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answer = conferexml::early_answer(argc, argv)) {
        std::fputs(answer->text.c_str(), stdout);
        return answer->exit_code;
    }
    // The user's locale from the start; QApplication sets the same on Unix.
    // Numbers never go through it (sys/format.hpp).
    std::setlocale(LC_ALL, "");
    if (!display_available()) {
        std::fprintf(stderr,
                     "conferexml: nenhuma tela disponível (DISPLAY não definido); "
                     "use a ferramenta de linha de comando: conferexml-cli --help\n");
        return 1;
    }
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    conferexml::set_up_application();
    QWidget* launcher = conferexml::build_launcher();
    launcher->show();
    const int rc = app.exec();
    // Tasks still running finish their file work before the process ends.
    conferexml::join_all_tasks();
    return rc;
}
