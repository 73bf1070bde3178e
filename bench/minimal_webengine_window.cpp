// The floor of a start: a bare Qt WebEngine window (an off-the-record page in
// a QWebEngineView, 1280x800) loading the stand-in page from a loopback
// server, with nothing of the application around it. Prints, in
// milliseconds since main() began, when the page finished loading and when
// a first script came back from it; then exits (after BENCH_HOLD_MS more
// milliseconds when set, so that its memory can be read).
//   minimal_webengine_window <folder holding index.html>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "platform/webview/page_server.h"

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <page folder>\n", argv[0]);
    return 2;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  vesk::webview::PageServer server(argv[1]);
  auto* profile = new QWebEngineProfile(&app);  // off the record, as the main window's
  auto* view = new QWebEngineView();
  view->setPage(new QWebEnginePage(profile, view));
  view->resize(1280, 800);
  bool seen = false;
  QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool ok) {
    if (seen) return;
    seen = true;
    double loaded = clock.nsecsElapsed() / 1e6;
    view->page()->runJavaScript("document.readyState", [&, loaded, ok](const QVariant&) {
      std::printf("ok=%d dom_loaded_ms=%.1f interactive_ms=%.1f\n", ok ? 1 : 0, loaded, clock.nsecsElapsed() / 1e6);
      std::fflush(stdout);
      const char* hold = std::getenv("BENCH_HOLD_MS");
      QTimer::singleShot(hold ? std::atoi(hold) : 0, &app, &QApplication::quit);
    });
  });
  view->load(QUrl(QString::fromStdString(server.url("index.html?v=1&scheme=light"))));
  view->show();
  int status = app.exec();
  delete view;
  return status;
}
