<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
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
</context>
</TS>
