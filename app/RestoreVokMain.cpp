#include "app/RestoreVokMain.h"

#include <memory>

#include "app/Application.h"
#include "app/RestoreVok_F.h"

namespace vok::app {

int RunRestoreVok(TApplication& app, const StartOptions& options) {
    app.SetTitle(QStringLiteral("Restore Vok"));
    std::unique_ptr<TfrmVokRestore> frmVokRestore;
    try {
        frmVokRestore = std::make_unique<TfrmVokRestore>(options.args, options.modulePath);
    } catch (const EUnzipLoad& e) {
        app.Dialogs().MessageBox(nullptr, BoxIcon::Warning, QStringLiteral("Warning"),
                                 QString::fromStdString(e.Message()));
        return 1;
    } catch (...) {
        app.HandleException(std::current_exception());
        return 1;
    }
    frmVokRestore->show();
    return app.exec();
}

}  // namespace vok::app
