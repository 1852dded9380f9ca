#include "parentconsole.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace parentconsole {

void attach() { }

void process(QCommandLineParser &parser, const QCoreApplication &app) { parser.process(app); }

} // namespace parentconsole
