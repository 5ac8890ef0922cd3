<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AddRangeDialog</name>
    <message>
        <source>Find my PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add the PCs of an IP address range. The new PCs go into &quot;Ungrouped Computers&quot; and are checked at once.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>From:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BackupsDialog</name>
    <message>
        <source>Database Backups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backups of the Greenlatch database in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup folder could not be made.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup made: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no GLX.fdb beside the console to back up.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup failed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ComputersModel</name>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The power settings on this PC will
not be changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today&apos;s Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConversionRatesDialog</name>
    <message>
        <source>Conversion Rates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The rates that turn saved hours into money and carbon.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>kg of CO2 per kWh:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cost per kWh:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Watts per PC:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter positive numbers (with a full stop for decimals).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The conversion rates could not be saved.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DaySchemeDialog</name>
    <message>
        <source>Select a Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the power scheme for each day of the week.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every day:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(as below)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Scheme (the power settings of the PCs will not be changed)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Greenlatch</name>
    <message>
        <source>Network power management</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch: the network power manager&apos;s console</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>database file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the console&apos;s data folder (default: &lt;common app data&gt;/Ombrix/Greenlatch)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the console&apos;s program folder (Settings.ini, TuneApp.ini, the client to install; default: the data folder)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>administer the PCs of the simulated fleet in this folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>send both wake-up packets to this address (a test keeps them on this machine)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>start without the splash and the tips</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug-All or Debug-&lt;PC name&gt;: per-PC logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The data folder %1 cannot be made: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the database...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There was a problem initialising Greenlatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The error was:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading the PCs...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Greenlatch v7 Console</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Find my PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PC Properties / Session History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wake Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change Scheme for Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check Group Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Change conversion rates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create backups of
the Greenlatch
Database.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Tips</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frequently asked Questions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wake this PC now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply to Group Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Greenlatch &amp;Wizard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The configuration wizard is not part of this console yet.<byte value="xd"/>
Change the settings with:<byte value="xd"/>
<byte value="xd"/>
glxctl config %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Edit Power Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scheme editor is not part of this console yet.<byte value="xd"/>
Create schemes with:<byte value="xd"/>
<byte value="xd"/>
glxctl scheme create %1 NAME --task standby@18:30/15</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Reports</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Monthly Breakdowns</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total monthly savings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total monthly savings via power tasks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PCs suspended by Greenlatch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Schemes in use</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The report windows are not part of this console yet: glxctl report prints and writes the same figures.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Groups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To move computers between groups, drag the computers<byte value="xd"/>
onto the name of the appropriate group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Computers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The client service of this PC is installed with its own installer on this platform.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Scheme:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Savings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Since you installed Greenlatch...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Statistics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total saved via Power Tasks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch has not been configured and cannot continue.<byte value="xd"/>
Please restart when you are ready to configure.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Until the configuration wizard is part of this console, configure it with:</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n PC(s) in this group</source>
        <translation>
            <numerusform>%n PC in this group</numerusform>
            <numerusform>%n PCs in this group</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n PC(s) in all</source>
        <translation>
            <numerusform>%n PC in all</numerusform>
            <numerusform>%n PCs in all</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking PCs: %1 of %2 done (%3 running, %4 queued)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adding PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No new PCs were found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removing Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some computers are busy performing actions or not responding</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete the PC %1 from Greenlatch?</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Delete these %n PCs from Greenlatch?</source>
        <translation>
            <numerusform>Delete this PC from Greenlatch?</numerusform>
            <numerusform>Delete these %n PCs from Greenlatch?</numerusform>
        </translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleting Computer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some computers are busy performing actions and could not be deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The schemes could not be saved:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Otherwise the PCs will be automatically updated next time they connect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not all the PCs you selected are running the Greenlatch client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not all the PCs you selected are running the Greenlatch client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Until you install the client the scheme will not be applied to those PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can apply your changes to the other PCs immediately by clicking &quot;Apply Now&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can apply your changes immediately by clicking &quot;Apply Now&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One or more PCs are already being checked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter Group Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>That group already exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your group name contains invalid characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Valid characters are: 0-9, a-z, A-Z, - and space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The group could not be added: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t show this again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can organise your PCs by dragging them from any group into your new group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A group with that name already exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred saving the new group name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t ask me again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleting the group will delete all the PCs inside that group.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you still want to delete the group?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some PCs are currently being checked and could not be deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These PCs could not be moved:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The dashboard is missing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The help file could not be read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Greenlatch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1
Network power management for fleets of Windows PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No matching ComputerName found for your search selection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch client Status: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cost saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Carbon emissions reduced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find &amp;computer:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PcHistoryWindow</name>
    <message>
        <source>PC Properties</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC Address:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last Checked:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Scheme:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Properties</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is the history of the Power events / actions that occurred on the PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power Action History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is the history of Greenlatch communications with this PC since you started the console.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the session History for this PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Session History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Never</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Properties for PC %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the power actions...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - %2.  Duration: %3</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TipsDialog</name>
    <message>
        <source>Research shows up to 60% of all PC users do not switch off their PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leaving 10 PCs on overnight wastes up to £1,500  / $3,000 / 304,000 Yen per year every year!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch can automatically hibernate all your PCs for you.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leaving a single PC on overnight for a year costs roughly £150 / $300 / 30,000 Yen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch gives you control over when your PCs shutdown.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If your users forget to turn off their PCs, Greenlatch can do it for you.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can set different power saving settings for every day of the week with Greenlatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The annual cost of electricity has risen year on year by as much as 25% and this trend is likely to continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As few as 250 PCs, left on overnight and at weekends for a year would cost roughly £37,500 / $75,000 / 7,600,000 Yen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One PC and monitor typically uses 150 watts per hour.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A PC not switched off overnight and at weekends produces over 1000 pounds of extra carbon dioxide each year!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can create multiple power templates with Greenlatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch gives you the power to shutdown all the PCs on your network even if your users forget.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shutdown or hibernate all idle PCs on your network at any time with Greenlatch&apos;s power settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If you know that a PC is unlikely to be used past a certain time each day, you can configure Greenlatch to shutdown, hibernate or standby the PC if it is still running after this time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can configure Greenlatch to shutdown, hibernate or standby any PCs left on past a certain time of day and check that the user has been idle for a certain amount of time first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configure Windows power schemes for all your PCs and laptops from one central place with Greenlatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can produce reports on how many hours of electricity Greenlatch has saved your organisation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One in five white-collar workers told a UK survey that they left their computers on at least three times a week, wasting more than £100m of electricity every year.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A PC put into standby may often use as much energy as if it had been left on.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch can automatically shutdown your PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When a screen saver is running, a PC can still be consuming the same amount of energy as when it is being used.  Screen savers save screens, not energy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leaving a PC on for a year generates as much carbon dioxide as driving a car for 1,000 miles.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With Greenlatch you can apply different settings to multiple users or PCs depending on the day of the week.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tips and Tricks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Did you know...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Show at Startup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Next Tip &gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
