<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>vok::app::FailureText</name>
    <message>
        <source>The backup cannot be opened: it is not a zip archive, or it is cut short or damaged.</source>
        <translation>Die Sicherung lässt sich nicht öffnen: Sie ist kein Zip-Archiv oder ist unvollständig oder beschädigt.</translation>
    </message>
    <message>
        <source>Choose another backup.</source>
        <translation>Wählen Sie eine andere Sicherung.</translation>
    </message>
    <message>
        <source>The backup holds no files to restore.</source>
        <translation>Die Sicherung enthält keine Dateien zum Wiederherstellen.</translation>
    </message>
    <message>
        <source>The backup is protected by a password, which this program cannot use.</source>
        <translation>Die Sicherung ist durch ein Kennwort geschützt, das dieses Programm nicht verwenden kann.</translation>
    </message>
    <message>
        <source>Choose a backup made without a password.</source>
        <translation>Wählen Sie eine Sicherung, die ohne Kennwort angelegt wurde.</translation>
    </message>
    <message>
        <source>The backup is damaged or incomplete, so its files cannot be restored.</source>
        <translation>Die Sicherung ist beschädigt oder unvollständig, daher lassen sich ihre Dateien nicht wiederherstellen.</translation>
    </message>
    <message>
        <source>There is not enough room on the disk for the restored files.</source>
        <translation>Auf dem Datenträger ist nicht genug Platz für die wiederhergestellten Dateien.</translation>
    </message>
    <message>
        <source>Make room on the disk and try again.</source>
        <translation>Schaffen Sie Platz auf dem Datenträger und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The restored files could not be written to the disk.</source>
        <translation>Die wiederhergestellten Dateien konnten nicht auf den Datenträger geschrieben werden.</translation>
    </message>
    <message>
        <source>Check that the disk is not full or read-only and that you may write to the data folder, then try again.</source>
        <translation>Prüfen Sie, ob der Datenträger voll oder schreibgeschützt ist und ob Sie in den Datenordner schreiben dürfen, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>The backup is packed in a way this program cannot read.</source>
        <translation>Die Sicherung ist auf eine Weise gepackt, die dieses Programm nicht lesen kann.</translation>
    </message>
    <message>
        <source>Choose another backup, or make the backup again.</source>
        <translation>Wählen Sie eine andere Sicherung oder legen Sie die Sicherung neu an.</translation>
    </message>
    <message>
        <source>The program could not start reading the backup.</source>
        <translation>Das Programm konnte nicht mit dem Lesen der Sicherung beginnen.</translation>
    </message>
    <message>
        <source>Try again; if it fails again, install the program again.</source>
        <translation>Versuchen Sie es erneut; schlägt es wieder fehl, installieren Sie das Programm neu.</translation>
    </message>
    <message>
        <source>Another restore of this data is running.</source>
        <translation>Eine andere Wiederherstellung dieser Daten läuft gerade.</translation>
    </message>
    <message>
        <source>Wait until it has finished and try again.</source>
        <translation>Warten Sie, bis sie beendet ist, und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The data folder or its lock belongs to another user.</source>
        <translation>Der Datenordner oder seine Sperrdatei gehört einem anderen Benutzer.</translation>
    </message>
    <message>
        <source>Ask that user or your administrator to move it away, then try again.</source>
        <translation>Bitten Sie diesen Benutzer oder Ihre Systemverwaltung, sie zu entfernen, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>Your data was not changed.</source>
        <translation>Ihre Daten wurden nicht verändert.</translation>
    </message>
</context>
<context>
    <name>vok::app::PasswordDialog</name>
    <message>
        <source>Password</source>
        <translation>Kennwort</translation>
    </message>
    <message>
        <source>Password for %1:</source>
        <translation>Kennwort für %1:</translation>
    </message>
    <message>
        <source>The password is wrong; try again.</source>
        <translation>Das Kennwort ist falsch; bitte noch einmal.</translation>
    </message>
</context>
<context>
    <name>vok::app::RestoreProgress</name>
    <message>
        <source>Restoring . . .</source>
        <translation>Wiederherstellen . . .</translation>
    </message>
    <message>
        <source>Opening the archive</source>
        <translation>Das Archiv wird geöffnet</translation>
    </message>
    <message>
        <source>%1 of %2 files, %3 of %4 MB</source>
        <translation>%1 von %2 Dateien, %3 von %4 MB</translation>
    </message>
    <message>
        <source>Writing the restored files to disk</source>
        <translation>Die wiederhergestellten Dateien werden auf den Datenträger geschrieben</translation>
    </message>
    <message>
        <source>Moving out the current files: %1 of %2</source>
        <translation>Die aktuellen Dateien werden beiseitegelegt: %1 von %2</translation>
    </message>
    <message>
        <source>Putting the restored files in place: %1 of %2</source>
        <translation>Die wiederhergestellten Dateien werden eingesetzt: %1 von %2</translation>
    </message>
    <message>
        <source>Deleting the old files: %1 of %2</source>
        <translation>Die alten Dateien werden gelöscht: %1 von %2</translation>
    </message>
    <message>
        <source>%1 MB/s</source>
        <translation>%1 MB/s</translation>
    </message>
    <message>
        <source>about %1 s left</source>
        <translation>noch etwa %1 s</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>noch etwa %1 min</translation>
    </message>
</context>
<context>
    <name>vok::app::TApplication</name>
    <message>
        <source>Restore Vok</source>
        <translation>Vok wiederherstellen</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
</context>
<context>
    <name>vok::app::TDBEdit</name>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Rückgängig</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>&amp;Wiederholen</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>&amp;Ausschneiden</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopieren</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>Einf&amp;ügen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
</context>
<context>
    <name>vok::app::TRestoringDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Replacing the data; this cannot be stopped</source>
        <translation>Die Daten werden ersetzt; das lässt sich nicht mehr abbrechen</translation>
    </message>
    <message>
        <source>Stopping . . .</source>
        <translation>Wird abgebrochen . . .</translation>
    </message>
</context>
<context>
    <name>vok::app::TfrmSavedCopies</name>
    <message>
        <source>Saved Copies of Vok Data</source>
        <translation>Gesicherte Kopien der Vok-Daten</translation>
    </message>
    <message>
        <source>&amp;Saved copies of %1, newest first:</source>
        <translation>&amp;Gesicherte Kopien von %1, die neueste zuerst:</translation>
    </message>
    <message>
        <source>Saved copies</source>
        <translation>Gesicherte Kopien</translation>
    </message>
    <message>
        <source>Show copies of &amp;unknown origin</source>
        <translation>Kopien &amp;unbekannter Herkunft zeigen</translation>
    </message>
    <message>
        <source>Copies of u&amp;nknown origin (nothing records them as this data&apos;s):</source>
        <translation>Kopien unbe&amp;kannter Herkunft (nichts weist sie als Kopien dieser Daten aus):</translation>
    </message>
    <message>
        <source>Saved copies of unknown origin</source>
        <translation>Gesicherte Kopien unbekannter Herkunft</translation>
    </message>
    <message>
        <source>Put &amp;Back</source>
        <translation>&amp;Zurückholen</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>Schl&amp;ießen</translation>
    </message>
    <message>
        <source>Put back the selected copy</source>
        <translation>Die gewählte Kopie zurückholen</translation>
    </message>
    <message>
        <source>Delete the selected copy</source>
        <translation>Die gewählte Kopie löschen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Show copies of &amp;unknown origin (%1)</source>
        <translation>Kopien &amp;unbekannter Herkunft zeigen (%1)</translation>
    </message>
    <message>
        <source>There are no saved copies.</source>
        <translation>Es gibt keine gesicherten Kopien.</translation>
    </message>
    <message>
        <source>The copy of %1 is now your data.</source>
        <translation>Die Kopie vom %1 ist jetzt Ihr Datenbestand.</translation>
    </message>
    <message>
        <source>The copy of %1 is now your data; the data that was there is saved as %2.</source>
        <translation>Die Kopie vom %1 ist jetzt Ihr Datenbestand; die Daten, die dort waren, sind als %2 gesichert.</translation>
    </message>
    <message>
        <source>The copy of %1 was deleted.</source>
        <translation>Die Kopie vom %1 wurde gelöscht.</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Saved</source>
        <translation>Gesichert</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Replaced by</source>
        <translation>Ersetzt durch</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>%1 or more</source>
        <translation>%1 oder mehr</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>saved copy %1</source>
        <translation>gesicherte Kopie %1</translation>
    </message>
    <message>
        <source>Nothing records where the copy of %1 came from: it may not be your data. Put it back as your data anyway? Your current data is kept as a saved copy first.</source>
        <translation>Nichts verzeichnet, woher die Kopie vom %1 stammt: Es sind vielleicht nicht Ihre Daten. Trotzdem als Ihre Daten zurückholen? Ihre jetzigen Daten werden zuerst als Kopie gesichert.</translation>
    </message>
    <message>
        <source>Put back the copy of %1 as your data? Your current data is kept as a saved copy first.</source>
        <translation>Die Kopie vom %1 als Ihre Daten zurückholen? Ihre jetzigen Daten werden zuerst als Kopie gesichert.</translation>
    </message>
    <message>
        <source>Delete the copy of %1? It cannot be put back afterwards.</source>
        <translation>Die Kopie vom %1 löschen? Sie lässt sich danach nicht mehr zurückholen.</translation>
    </message>
</context>
<context>
    <name>vok::app::TfrmVokRestore</name>
    <message>
        <source>Restore Vok Data</source>
        <translation>Vok-Daten wiederherstellen</translation>
    </message>
    <message>
        <source>Restore from this archive:</source>
        <translation>Wiederherstellen aus Archiv:</translation>
    </message>
    <message>
        <source>&amp;Browse . . .</source>
        <translation>&amp;Suchen . . .</translation>
    </message>
    <message>
        <source>Save Current Data</source>
        <translation>Alte Daten sichern</translation>
    </message>
    <message>
        <source>Restore &amp;Now</source>
        <translation>&amp;Einspielen</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Choose Zip archive</source>
        <translation>Zip-Archiv wählen</translation>
    </message>
    <message>
        <source>Zip Files (*.ZIP)</source>
        <translation>Zip-Dateien (*.ZIP)</translation>
    </message>
    <message>
        <source>The backup was restored: 1 file in %1.</source>
        <translation>Die Sicherung wurde wiederhergestellt: 1 Datei in %1.</translation>
    </message>
    <message>
        <source>The backup was restored: %1 files in %2.</source>
        <translation>Die Sicherung wurde wiederhergestellt: %1 Dateien in %2.</translation>
    </message>
    <message>
        <source>Your previous data is in %1.</source>
        <translation>Ihre bisherigen Daten liegen in %1.</translation>
    </message>
    <message>
        <source>Save Current Data was off: your previous files are being deleted.</source>
        <translation>„Alte Daten sichern“ war aus: Ihre bisherigen Dateien werden gelöscht.</translation>
    </message>
</context>
</TS>
