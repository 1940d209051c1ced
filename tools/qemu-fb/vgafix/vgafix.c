// vgafix.ko: lets vga16fb bind on an x86 BIOS boot in the test guest (built by tools/qemu-fb/install).
//
// The real-mode setup code stores screen_info.orig_video_isVGA = 1 for any VGA
// adapter, but vga16fb (Linux >= 6.0) only binds to a "vga-framebuffer" platform
// device whose screen_info says VIDEO_TYPE_VGAC (0x22) and BIOS mode 0x0D/0x0E/0x10/0x12.
//  - 6.1: sysfb compares the raw value, so it creates "platform-framebuffer"
//    instead and vga16fb never probes.
//  - 6.12: sysfb decodes 1 -> VGAC and creates "vga-framebuffer.0", but
//    vga16fb's check_mode_supported() still compares the raw value -> -ENODEV.
// Boot with vga=0x112 (BIOS mode 0x12, 640x480x4 planar), load this, then vga16fb.
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/screen_info.h>
#include <linux/device.h>

static struct platform_device *pdev;

static int __init vgafix_init(void)
{
	struct screen_info si = screen_info;
	struct device *dev;

	pr_info("vgafix: orig_video_isVGA=%#x mode=%#x\n",
		screen_info.orig_video_isVGA, screen_info.orig_video_mode);
	dev = bus_find_device_by_name(&platform_bus_type, NULL, "vga-framebuffer.0");
	if (dev) {		/* 6.12 style: fix the device's copy */
		struct screen_info *psi = dev_get_platdata(dev);
		if (psi && psi->orig_video_isVGA == 1)
			psi->orig_video_isVGA = VIDEO_TYPE_VGAC;
		put_device(dev);
		pr_info("vgafix: patched vga-framebuffer.0\n");
		return 0;
	}
	si.orig_video_isVGA = VIDEO_TYPE_VGAC;	/* 6.1 style: make the device */
	pdev = platform_device_register_data(NULL, "vga-framebuffer", 0, &si, sizeof(si));
	if (IS_ERR(pdev))
		return PTR_ERR(pdev);
	pr_info("vgafix: registered vga-framebuffer.0\n");
	return 0;
}

static void __exit vgafix_exit(void)
{
	if (pdev)
		platform_device_unregister(pdev);
}
module_init(vgafix_init);
module_exit(vgafix_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Tabulon test guest: let vga16fb bind to the BIOS VGA 640x480x4 mode");
