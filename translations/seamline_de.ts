<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Images (%1)</source>
        <translation>Bilder (%1)</translation>
    </message>
</context>
<context>
    <name>Seamline</name>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Add Files</source>
        <translation>Dateien hinzufügen</translation>
    </message>
    <message>
        <source>Are you sure you want to quit the app?</source>
        <translation>Möchten Sie die App wirklich beenden?</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>Helligkeit</translation>
    </message>
    <message>
        <source>Can&apos;t stitch images.</source>
        <translation>Die Bilder lassen sich nicht zusammenfügen.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Kontrast</translation>
    </message>
    <message>
        <source>Drop photos here</source>
        <translation>Fotos hierher ziehen</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Feedback</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>Hide Others</source>
        <translation>Andere ausblenden</translation>
    </message>
    <message>
        <source>If you enjoy using the app, could I ask you a favour to leave some reviews? It will help us to continuously improve the app and give you the best upgrade support and services. Your support is highly appreciated!</source>
        <translation>Wenn Ihnen die App gefällt, dürfen wir Sie um eine Bewertung bitten? Sie hilft uns, die App ständig zu verbessern und Ihnen die besten Aktualisierungen und Dienste zu bieten. Vielen Dank für Ihre Unterstützung!</translation>
    </message>
    <message>
        <source>Image is in processing. Please wait a moment.</source>
        <translation>Das Bild wird gerade verarbeitet. Bitte warten Sie einen Moment.</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <source>Need more pictures.</source>
        <translation>Es werden mehr Bilder benötigt.</translation>
    </message>
    <message>
        <source>No, thanks</source>
        <translation>Nein, danke</translation>
    </message>
    <message>
        <source>Normal View</source>
        <translation>Originalgröße</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Panorama photo is being generated.</source>
        <translation>Das Panoramafoto wird erstellt.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Quit the app?</source>
        <translation>App beenden?</translation>
    </message>
    <message>
        <source>Rate it now</source>
        <translation>Jetzt bewerten</translation>
    </message>
    <message>
        <source>Rate the app please</source>
        <translation>Bitte bewerten Sie die App</translation>
    </message>
    <message>
        <source>Remind me later</source>
        <translation>Später erinnern</translation>
    </message>
    <message>
        <source>Remove All Files</source>
        <translation>Alle Dateien entfernen</translation>
    </message>
    <message>
        <source>Remove Selected Files</source>
        <translation>Ausgewählte Dateien entfernen</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Sättigung</translation>
    </message>
    <message>
        <source>Sharpen</source>
        <translation>Schärfe</translation>
    </message>
    <message>
        <source>Show All</source>
        <translation>Alle einblenden</translation>
    </message>
    <message>
        <source>Stitch</source>
        <translation>Zusammenfügen</translation>
    </message>
    <message>
        <source>Stitches overlapping photos into one panorama.</source>
        <translation>Fügt überlappende Fotos zu einem Panorama zusammen.</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Farbtemperatur</translation>
    </message>
    <message>
        <source>The panorama could not be saved.</source>
        <translation>Das Panorama konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Tönung</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Ansicht</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>Zoomen</translation>
    </message>
    <message>
        <source>Zoom In</source>
        <translation>Vergrößern</translation>
    </message>
    <message>
        <source>Zoom Out</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <source>Zoom to Fit</source>
        <translation>An Fenster anpassen</translation>
    </message>
    <message>
        <source>or click to choose them</source>
        <translation>oder klicken, um sie auszuwählen</translation>
    </message>
    <message>
        <source>file not found</source>
        <translation>Datei nicht gefunden</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>keine reguläre Datei</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>image too large</source>
        <translation>Bild zu groß</translation>
    </message>
    <message>
        <source>damaged image file</source>
        <translation>beschädigte Bilddatei</translation>
    </message>
    <message>
        <source>not a readable image</source>
        <translation>kein lesbares Bild</translation>
    </message>
    <message>
        <source>The photo &quot;%1&quot; can&apos;t be read: %2.</source>
        <translation>Das Foto „%1“ kann nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>The panorama can&apos;t be written to &quot;%1&quot;: %2.</source>
        <translation>Das Panorama kann nicht nach „%1“ geschrieben werden: %2.</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: %2.</source>
        <translation>„%1“: %2.</translation>
    </message>
    <message>
        <source>The image can&apos;t be saved.</source>
        <translation>Das Bild kann nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>Saving the panorama...</source>
        <translation>Das Panorama wird gespeichert …</translation>
    </message>
    <message>
        <source>Adjustments</source>
        <translation>Anpassungen</translation>
    </message>
</context>
</TS>
